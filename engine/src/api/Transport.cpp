/*
 * Implements the engine's UDP transport on Linux. open binds a non-blocking IPv4 socket with
 * kernel receive timestamps and an eventfd for wake-ups. Between beginRound and endRound, send
 * queues datagrams that flush hands to sendmmsg in batches. receive reads batches with recvmmsg
 * and converts each kernel wall-clock stamp to the steady clock through ArrivalClock. When caller
 * functions are set, they replace sendto and the batched receive path, and sends go out at once.
 */
#include "api/Transport.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace vocari::engine {

namespace {

// The kernel stamps a datagram's arrival on the wall clock; the engine runs on the
// steady one. Both are read at once, when a batch has been read, to carry stamps over.
class ArrivalClock {
  public:
    // Pairs a steady reading with the wall reading taken just after it, retrying while the two
    // wall readings are 200,000 ns (0.2 ms) or more apart; after three tries the last pair is
    // kept.
    ArrivalClock() {
        // Read again if this thread lost the processor between the two readings,
        // which would shift every stamp by that much.
        for (int attempt = 0; attempt < 3; ++attempt) {
            timespec before{};
            timespec after{};
            clock_gettime(CLOCK_REALTIME, &before);
            steadyNow_ = Transport::Clock::now();
            clock_gettime(CLOCK_REALTIME, &after);
            wallNow_ = nanoseconds(after);
            if (wallNow_ - nanoseconds(before) < 200'000) break;
        }
    }

    // The arrival of the datagram `h` was read into, on the steady clock; now when the
    // kernel gave none. Never later than now: the wall clock may have been set back.
    Transport::Clock::time_point of(const msghdr& h) const {
        for (auto* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&h), c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            // Example: wall now 10.000 s and stamp 9.995 s give ago 5 ms, so arrival is steadyNow_
            // minus 5 ms; a stamp later than wall now clamps ago to 0.
            const int64_t ago = std::max<int64_t>(0, wallNow_ - nanoseconds(stamp));
            return steadyNow_ - std::chrono::nanoseconds(ago);
        }
        return steadyNow_;
    }

  private:
    static int64_t nanoseconds(const timespec& t) {
        return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }

    Transport::Clock::time_point steadyNow_;
    int64_t wallNow_ = 0;
};

}  // namespace

bool Transport::open(uint16_t port) {
    // An open transport stays as it is, even when asked for another port.
    if (fd_ >= 0) return true;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in sa = iax::Endpoint{0, port}.toSockaddr();
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        // The requested port failed to bind, so port 0 lets the kernel pick a free one.
        sa.sin_port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(fd);
            return false;
        }
    }
    socklen_t len = sizeof sa;
    // Reads the port actually bound, needed after a fallback to port 0.
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    // Without it every datagram counts as arrived when read.
    const int on = 1;
    // A failure here is ignored; arrivals then fall back to the read time in ArrivalClock::of.
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    // Members are set only after both descriptors exist, so a failure leaves the transport closed.
    const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    wakeFd_ = wakeFd;
    port_ = ntohs(sa.sin_port);
    return true;
}

void Transport::close() {
    if (fd_ >= 0) ::close(fd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    fd_ = wakeFd_ = -1;
    port_ = 0;
    // Queued datagrams are dropped unsent; the vector's capacity is released.
    outgoing_.clear();
    queued_ = 0;
    batching_ = false;
}

void Transport::setFunctions(SendTo send, RecvFrom receive) {
    sendFn_ = send;
    recvFn_ = receive;
}

void Transport::wake() {
    if (wakeFd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

void Transport::send(const iax::Endpoint& to, const iax::Bytes& data) {
    if (fd_ < 0 || data.empty()) return;
    // With a caller send function there is no batching: every datagram leaves at once.
    if (batching_ && !sendFn_) {
        // Example: with kBatch 32, the queue is flushed mid-round once it reaches 128.
        if (queued_ >= 4 * kBatch) flush();
        // Grows only when every existing entry is in use; otherwise an entry and its buffer are
        // reused.
        if (queued_ == outgoing_.size()) outgoing_.emplace_back();
        Outgoing& o = outgoing_[queued_++];
        o.to = to.toSockaddr();
        o.data.assign(data.begin(), data.end());
        return;
    }
    const sockaddr_in sa = to.toSockaddr();
    const auto fn = sendFn_ ? sendFn_ : &::sendto;
    fn(fd_, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa),
       sizeof sa);
    if (!batching_) wake();
}

std::optional<uint32_t> Transport::routeSource(const iax::Endpoint& to) {
    // Connecting a datagram socket sends nothing; it only asks the routing table.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    const sockaddr_in sa = to.toSockaddr();
    sockaddr_in local{};
    socklen_t len = sizeof local;
    const bool routed = connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 &&
                        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
                        local.sin_addr.s_addr != 0;
    ::close(fd);
    if (!routed) return std::nullopt;
    return ntohl(local.sin_addr.s_addr);
}

Transport::Ready Transport::wait(int timeoutMs, bool socket) const {
    pollfd p[2] = {{wakeFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
    // With `socket` false only the eventfd is polled, so a waiting datagram does not end the wait.
    poll(p, socket ? 2 : 1, timeoutMs);
    return Ready{(p[0].revents & POLLIN) != 0, socket && (p[1].revents & POLLIN) != 0};
}

void Transport::beginRound(const Ready& ready) {
    if (ready.woken) {
        uint64_t count;
        // Reading the eventfd resets its counter, so the next poll does not return at once for an
        // old wake-up.
        [[maybe_unused]] const ssize_t n = read(wakeFd_, &count, sizeof count);
    }
    batching_ = true;
}

void Transport::endRound() {
    flush();
    batching_ = false;
}

void Transport::flush() {
    size_t done = 0;
    while (done < queued_) {
        mmsghdr messages[kBatch];
        iovec parts[kBatch];
        const size_t count = std::min(queued_ - done, kBatch);
        for (size_t i = 0; i < count; ++i) {
            auto& o = outgoing_[done + i];
            parts[i] = {o.data.data(), o.data.size()};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &o.to;
            messages[i].msg_hdr.msg_namelen = sizeof o.to;
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int sent = sendmmsg(fd_, messages, static_cast<unsigned>(count), MSG_NOSIGNAL);
        // A datagram the kernel refuses is lost, as it would be on the wire.
        done += sent > 0 ? static_cast<size_t>(sent) : 1;
    }
    queued_ = 0;
}

bool Transport::receive(const Deliver& deliver) {
    // The caller's function is read up to 64 times; a negative result, including no data, ends the
    // round, and non-IPv4 senders are skipped.
    if (recvFn_) {
        // The caller's function tells no arrival time.
        uint8_t buffer[iax::kMaxDatagram + 1];
        for (int i = 0; i < 64; ++i) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvFn_(fd_, buffer, sizeof buffer, MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) return false;
            if (len < sizeof from || from.sin_family != AF_INET) continue;
            deliver(buffer, static_cast<size_t>(n), iax::Endpoint::fromSockaddr(from),
                    Clock::now());
        }
        return true;
    }
    // At most 4 batches of 32, so 128 datagrams per call; true only when all four batches came
    // back full.
    for (int round = 0; round < 4; ++round) {
        mmsghdr messages[kBatch];
        iovec parts[kBatch];
        sockaddr_in from[kBatch];
        alignas(cmsghdr) uint8_t control[kBatch][kControl];
        for (size_t i = 0; i < kBatch; ++i) {
            // Each message reads into its own slot of receiveBuffer_, so delivered data stays
            // valid until the next receive.
            parts[i] = {receiveBuffer_.data() + i * kSlot, kSlot};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &from[i];
            messages[i].msg_hdr.msg_namelen = sizeof from[i];
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_control = control[i];
            messages[i].msg_hdr.msg_controllen = kControl;
        }
        const int got = recvmmsg(fd_, messages, kBatch, MSG_DONTWAIT, nullptr);
        if (got <= 0) return false;
        // Made after recvmmsg returns, so its readings are later than every stamp in the batch.
        const ArrivalClock arrivals;
        for (int i = 0; i < got; ++i) {
            const auto& h = messages[i].msg_hdr;
            // A datagram longer than any frame is cut short by the slot: drop it.
            if (h.msg_flags & MSG_TRUNC) continue;
            if (h.msg_namelen < sizeof(sockaddr_in) || from[i].sin_family != AF_INET) continue;
            deliver(receiveBuffer_.data() + static_cast<size_t>(i) * kSlot, messages[i].msg_len,
                    iax::Endpoint::fromSockaddr(from[i]), arrivals.of(h));
        }
        // A short batch means the socket is drained for now.
        if (static_cast<size_t>(got) < kBatch) return false;
    }
    return true;
}

}  // namespace vocari::engine
