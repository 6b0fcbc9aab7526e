#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "wire/Endpoint.h"
#include "wire/Frame.h"
#include "wire/Iax2.h"

namespace vocari::engine {

// The engine's UDP socket and the eventfd that cuts the network thread's wait short.
// The network thread works in rounds: what a round sends leaves together (sendmmsg),
// what came in is read a batch per system call (recvmmsg), each datagram with the time
// the kernel received it, so one read a while after it came is handled as of its
// arrival. The caller may put its own send and receive functions in place of the
// socket's.
// Not thread-safe: the engine's lock serialises every method but wait(), which the
// network thread calls without it; wait() reads only the descriptors, and those change
// only while that thread is stopped.
class Transport {
  public:
    using SendTo = ssize_t (*)(int fd, const void* buf, size_t len, int flags, const sockaddr* to,
                               socklen_t tolen);
    using RecvFrom = ssize_t (*)(int fd, void* buf, size_t len, int flags, sockaddr* from,
                                 socklen_t* fromlen);
    using Clock = std::chrono::steady_clock;
    // `arrived`: when the kernel received it, never later than the call to receive().
    using Deliver = std::function<void(const uint8_t* data, size_t size, const iax::Endpoint& from,
                                       Clock::time_point arrived)>;

    Transport() = default;
    ~Transport() { close(); }
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Binds to `port` on every address, or to any free port when it is 0 or taken.
    bool open(uint16_t port);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    // The port bound to, 0 when closed.
    uint16_t port() const { return port_; }
    // Null restores the socket's own.
    void setFunctions(SendTo send, RecvFrom receive);

    // Within a round the datagram waits for the round's end; from another thread it
    // leaves at once and wakes the network thread, which has a new deadline to keep
    // (what is sent waits for an answer).
    void send(const iax::Endpoint& to, const iax::Bytes& data);
    void wake();

    // The local address the kernel would send a datagram to `to` from now; nullopt
    // when no route leads there. Sockets belong to the network namespace of the
    // thread that makes them: call it on the network thread.
    static std::optional<uint32_t> routeSource(const iax::Endpoint& to);

    struct Ready {
        bool woken = false;     // wake() was called
        bool readable = false;  // datagrams wait
    };
    // Waits up to `timeoutMs` (-1: without end) for a wake-up, and for a datagram
    // unless `socket` is false (the caller reads at its own times: `readable` is then
    // false).
    Ready wait(int timeoutMs, bool socket = true) const;
    void beginRound(const Ready& ready);
    // Sends what the round gathered.
    void endRound();
    // Hands what came since the last round to `deliver`, a bounded number of batches
    // so a flood cannot starve the timers and the media clock. Datagrams longer than
    // any frame are dropped. True when it stopped at that bound, so more may wait.
    bool receive(const Deliver& deliver);

  private:
    void flush();

    // Datagrams per recvmmsg/sendmmsg, and the receive slot of each (one more byte
    // than a frame may have, to tell an oversized datagram).
    static constexpr size_t kBatch = 32;
    static constexpr size_t kSlot = iax::kMaxDatagram + 1;
    struct Outgoing {
        sockaddr_in to;
        iax::Bytes data;
    };
    // Room for each received datagram's arrival time (SCM_TIMESTAMPNS).
    static constexpr size_t kControl = 64;

    int fd_ = -1;
    int wakeFd_ = -1;
    uint16_t port_ = 0;
    SendTo sendFn_ = nullptr;
    RecvFrom recvFn_ = nullptr;
    bool batching_ = false;  // between beginRound and endRound
    // This round's datagrams, sent together: the first `queued_`. The entries stay with
    // their buffers, so a round in a call allocates nothing.
    std::vector<Outgoing> outgoing_;
    size_t queued_ = 0;
    std::vector<uint8_t> receiveBuffer_ = std::vector<uint8_t>(kBatch * kSlot);
};

}  // namespace vocari::engine
