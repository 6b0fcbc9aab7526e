/*
 * Builds report texts and hands them to one replaceable, process-wide channel. Each sending
 * function formats its XML with reportXml, copies the current channel pointer under the mutex and
 * calls the channel after the lock is released. This lets setReportChannel swap channels while a
 * report is in flight, and the old channel stays alive until that call returns. The sending
 * functions swallow every exception, and with no channel installed their reports are dropped.
 */
#include "report/Report.h"

#include <mutex>

namespace vocari {
namespace {

std::mutex g_channelMutex;                 // guards g_channel
std::shared_ptr<ReportChannel> g_channel;  // any thread, under g_channelMutex

void submit(const std::string& location, const char* category, const std::string& xml) noexcept {
    try {
        std::shared_ptr<ReportChannel> channel;
        {
            std::lock_guard lock(g_channelMutex);
            channel = g_channel;
        }
        if (channel) channel->submit(location, category, xml);
    } catch (...) {
        // A report that cannot be delivered is lost; the program goes on.
    }
}

}  // namespace

std::string positionText(std::string_view file, int line, std::string_view timestamp) {
    std::string text = ".\\";
    text += file;
    text += ':';
    text += std::to_string(line);
    text += " - ";
    text += timestamp;
    return text;
}

// The texts are inserted as they are, so callers pass ready XML fragments. An empty optional
// leaves out the ex element, while a present but empty view still writes "<ex></ex>".
std::string reportXml(std::string_view message, std::optional<std::string_view> exception) {
    std::string xml = "<xml><msg>";
    xml += message;
    xml += "</msg>";
    if (exception) {
        xml += "<ex>";
        xml += *exception;
        xml += "</ex>";
    }
    xml += "</xml>";
    return xml;
}

std::shared_ptr<ReportChannel> setReportChannel(std::shared_ptr<ReportChannel> channel) {
    std::lock_guard lock(g_channelMutex);
    // The swap leaves the old channel in the parameter, which is what gets returned.
    g_channel.swap(channel);
    return channel;
}

void reportMessage(const std::string& location, const std::string& text) noexcept {
    try {
        submit(location, "Message", reportXml(text, std::nullopt));
    } catch (...) {
    }
}

void reportError(const std::string& location, const std::string& text) noexcept {
    try {
        // The present but empty view gives this report an empty "<ex></ex>" element, which
        // reportMessage leaves out.
        submit(location, "Exception", reportXml(text, std::string_view{}));
    } catch (...) {
    }
}

void reportException(const std::string& location, const std::string& exceptionContent) noexcept {
    try {
        // Here the message element stays empty and the given content fills the ex element.
        submit(location, "Exception", reportXml({}, exceptionContent));
    } catch (...) {
    }
}

void submitReport(const std::string& location, const std::string& category, const std::string& xml,
                  const ReportOrigin& origin) noexcept {
    try {
        std::shared_ptr<ReportChannel> channel;
        {
            std::lock_guard lock(g_channelMutex);
            channel = g_channel;
        }
        // submitKept's default forwards to submit and drops the origin, unless a channel overrides
        // it.
        if (channel) channel->submitKept(location, category, xml, origin);
    } catch (...) {
    }
}

}  // namespace vocari
