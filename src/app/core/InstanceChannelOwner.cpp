/*
 * Owns the single-instance channel for the application, reopening it on each Open and keeping it
 * only for the first copy.
 */
#include "app/core/InstanceChannelOwner.h"

#include <fstream>
#include <iterator>

#include "app/core/InstanceChannel.h"

namespace vocari::app {

InstanceChannelOwner::InstanceChannelOwner() = default;

InstanceChannelOwner::~InstanceChannelOwner() { closeInstanceChannel(); }

bool InstanceChannelOwner::Open(const std::string& baseName) {
    return Open(baseName, ownCommandLine());
}

bool InstanceChannelOwner::Open(const std::string& baseName, std::string_view commandLine) {
    // A channel already open is closed first, with its listener stopped and its lock released,
    // before the new one is tried.
    closeInstanceChannel();
    auto channel = std::make_unique<InstanceChannel>(this);
    const InstanceChannel::OpenResult result = channel->open(baseName, commandLine);
    openFailure_ = channel->failure();
    // On hand-over or failure the local channel is destroyed here, so this object keeps none.
    if (result != InstanceChannel::OpenResult::First) return false;
    channel_ = std::move(channel);
    return true;
}

// The window to raise belongs to the application, which overrides this; without a window
// there is nothing to bring forward.
void InstanceChannelOwner::OnSecondInstance(const std::string&) {}

void InstanceChannelOwner::closeInstanceChannel() { channel_.reset(); }

std::string InstanceChannelOwner::ownCommandLine() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    // /proc/self/cmdline ends each argument with a zero byte: the trailing ones go and the rest
    // become blanks; an unreadable file gives empty text.
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

}  // namespace vocari::app
