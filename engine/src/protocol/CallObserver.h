#pragma once

#include <cstdint>
#include <string>

namespace vocari::iax {

class Call;

// Where a call stands, as a set of flags: a call can be outgoing and answered, or
// answered and being transferred. No flag at all is a call that has ended.
enum class CallState : uint8_t {
    Free = 0,
    Active = 1 << 0,
    Outgoing = 1 << 1,
    Ringing = 1 << 2,
    Complete = 1 << 3,  // answered
    Busy = 1 << 4,
    Transfer = 1 << 5,
};

constexpr CallState operator|(CallState a, CallState b) {
    return static_cast<CallState>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr CallState operator&(CallState a, CallState b) {
    return static_cast<CallState>(static_cast<uint8_t>(a) & static_cast<uint8_t>(b));
}
constexpr CallState operator~(CallState a) {
    return static_cast<CallState>(~static_cast<uint8_t>(a) & 0x3f);
}
// Whether `state` holds every flag of `flags`.
constexpr bool has(CallState state, CallState flags) { return (state & flags) == flags; }

// What a text from a call says.
enum class TextKind : uint8_t {
    Status,  // how the call goes or why it ended
    Notice,
    Error,
    Iax,  // a TEXT frame from the peer
};

// The HTML frames a peer sends.
enum class UrlKind : uint8_t { Url, LoadComplete, LinkUrl, LinkReject, Unlink };

// What a call tells its owner. Called on the owner's thread, inside Call's methods.
class CallObserver {
  public:
    virtual ~CallObserver() = default;
    virtual void callStateChanged(const Call& call) = 0;
    virtual void callText(const Call& call, TextKind kind, const std::string& text) = 0;
    virtual void callUrl(const Call& call, UrlKind kind, const std::string& url) = 0;
};

}  // namespace vocari::iax
