/*
 * Watches the kernel's routing messages on a netlink socket subscribed to link and address groups,
 * and turns bursts of news into single notices. The constructor subscribes, primes the links' last
 * known state from a one-off dump, then starts run() on its own thread; from then on only that
 * thread uses linkUp_ and the socket. run() waits on the socket and the stop eventfd,
 * readMessages() drains the socket through consider(), and a deadline decides when the notice is
 * given. The destructor writes the eventfd and joins before closing anything.
 */
#include "app/core/NetworkWatcher.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

namespace vocari::app {

using Clock = std::chrono::steady_clock;

NetworkWatcher::NetworkWatcher(Notice notice, Timing timing)
    : notice_(std::move(notice)), timing_(timing) {
    fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd_ < 0) return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    stopFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Any setup failure closes both descriptors and sets them to -1, so watching() reports false
    // and no thread starts.
    if (stopFd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(fd_);
        if (stopFd_ >= 0) close(stopFd_);
        fd_ = stopFd_ = -1;
        return;
    }
    // Subscribed first, then the links as they are now: a change in between is seen
    // twice at worst, never missed.
    primeLinks();
    thread_ = std::thread([this] { run(); });
}

NetworkWatcher::~NetworkWatcher() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    if (fd_ >= 0) close(fd_);
    if (stopFd_ >= 0) close(stopFd_);
}

void NetworkWatcher::primeLinks() {
    // A separate blocking socket carries the dump, so its answers do not mix with the
    // subscription's messages.
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return;
    struct {
        nlmsghdr header;
        ifinfomsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.ifi_family = AF_UNSPEC;
    timeval limit{1, 0};  // the kernel answers at once; this only bounds a surprise
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (send(fd, &request, sizeof request, 0) == static_cast<ssize_t>(sizeof request)) {
        alignas(nlmsghdr) std::array<char, 32768> buffer{};
        for (bool done = false; !done;) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            auto length = static_cast<unsigned>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, length);
                 h = NLMSG_NEXT(h, length)) {
                // The dump's end or an error reply finishes the priming; a timeout or read error
                // above ends it too.
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                consider(h, true);
            }
        }
    }
    close(fd);
}

bool NetworkWatcher::consider(const void* message, bool priming) {
    const auto* h = static_cast<const nlmsghdr*>(message);
    switch (h->nlmsg_type) {
        case RTM_NEWLINK:
        case RTM_DELLINK: {
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return false;
            const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
            if (info->ifi_flags & IFF_LOOPBACK) return false;
            // Only a link that is both up and running counts; a deleted link counts as down.
            const bool up = h->nlmsg_type == RTM_NEWLINK && (info->ifi_flags & IFF_UP) &&
                            (info->ifi_flags & IFF_RUNNING);
            const auto known = linkUp_.find(info->ifi_index);
            const bool wasUp = known != linkUp_.end() && known->second;
            if (h->nlmsg_type == RTM_DELLINK)
                linkUp_.erase(info->ifi_index);
            else
                linkUp_[info->ifi_index] = up;
            // News is only a link going from not up to up; a link seen for the first time counts
            // as not up before.
            return !priming && up && !wasUp;
        }
        case RTM_NEWADDR:
        case RTM_DELADDR: {
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return false;
            const auto* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
            // The loopback's addresses and link-local ones (IPv6 gives every link one,
            // and takes it away when the link goes down) lead to no server.
            return !priming && address->ifa_scope != RT_SCOPE_HOST &&
                   address->ifa_scope != RT_SCOPE_LINK;
        }
        default:
            return false;
    }
}

bool NetworkWatcher::readMessages() {
    alignas(nlmsghdr) std::array<char, 32768> buffer{};
    bool news = false;
    for (;;) {
        const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0) {
            // The kernel dropped messages we were too slow for: something changed.
            if (errno == ENOBUFS) {
                news = true;
                continue;
            }
            return news;
        }
        if (n == 0) return news;
        auto length = static_cast<unsigned>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, length);
             h = NLMSG_NEXT(h, length))
            news = consider(h, false) || news;
    }
}

void NetworkWatcher::run() {
    pthread_setname_np(pthread_self(), "vocari-netwatch");
    std::optional<Clock::time_point> burstStart;
    Clock::time_point due{};
    for (;;) {
        int timeoutMs = -1;
        if (burstStart) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
            // A deadline already passed gives a zero timeout, so the notice is handled without
            // waiting.
            timeoutMs = static_cast<int>(std::max<long long>(0, left));
        }
        pollfd p[2] = {{stopFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
        poll(p, 2, timeoutMs);
        // Stop is checked first, so no notice follows a stop request.
        if (p[0].revents & POLLIN) return;
        const auto now = Clock::now();
        if ((p[1].revents & POLLIN) && readMessages()) {
            if (!burstStart) burstStart = now;
            // With the default timing, messages at 0, 200 and 400 ms move due to 300, 500 and 700
            // ms; messages every 200 ms from 0 on stop at the cap and give the notice at 1000 ms.
            due = std::min(now + timing_.settle, *burstStart + timing_.longest);
        }
        if (burstStart && Clock::now() >= due) {
            burstStart.reset();
            // Counted before the callback runs, so notices() may already include one still in
            // progress.
            ++notices_;
            notice_();
        }
    }
}

}  // namespace vocari::app
