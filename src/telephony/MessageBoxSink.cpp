#include "telephony/MessageBoxSink.h"

#include <cstdio>
#include <mutex>

namespace vocari {
namespace {

std::mutex g_sinkMutex;                  // guards g_sink
std::shared_ptr<MessageBoxSink> g_sink;  // any thread, under g_sinkMutex

void showOnStandardError(const MessageBoxRequest& request) {
    std::fprintf(stderr, "[%s] %s\n", request.caption.c_str(), request.text.c_str());
    std::fflush(stderr);
}

}  // namespace

std::shared_ptr<MessageBoxSink> setMessageBoxSink(std::shared_ptr<MessageBoxSink> sink) {
    std::lock_guard lock(g_sinkMutex);
    g_sink.swap(sink);
    return sink;
}

void showMessageBox(const MessageBoxRequest& request) noexcept {
    std::shared_ptr<MessageBoxSink> sink;
    {
        std::lock_guard lock(g_sinkMutex);
        sink = g_sink;
    }
    try {
        if (sink)
            sink->show(request);
        else
            showOnStandardError(request);
    } catch (...) {
        // A box that cannot be shown must not take the caller's thread down.
    }
}

}  // namespace vocari
