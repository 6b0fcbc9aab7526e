#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <random>
#include <vector>

#include "protocol/RetryPolicy.h"
#include "wire/Endpoint.h"
#include "wire/Frame.h"

namespace testbed {

// The network between the server and its peers, made worse on purpose for tests: it
// drops `lossPercent` of the datagrams in each direction and holds each one sent back
// by 0..jitterMs. Not thread-safe: the server guards it with its own mutex.
class LossyLink {
  public:
    using RawSend = std::function<void(const vocari::iax::Endpoint&, const vocari::iax::Bytes&)>;

    LossyLink(double lossPercent, int jitterMs, RawSend send);

    // Whether the next datagram, either way, is lost.
    bool dropped();
    // Sends now, or later when jitter is set; `flush` sends what has come due.
    void send(const vocari::iax::Endpoint& to, const vocari::iax::Bytes& data,
              vocari::iax::Clock::time_point now);
    void flush(vocari::iax::Clock::time_point now);
    // Forgets what is held back, as a restart would.
    void clear() { delayed_ = {}; }
    void setLossPercent(double percent) { lossPercent_ = percent; }
    void setJitterMs(int jitterMs) { jitterMs_ = jitterMs; }

  private:
    struct Delayed {
        vocari::iax::Clock::time_point due;
        uint64_t order;
        vocari::iax::Endpoint to;
        vocari::iax::Bytes data;
        bool operator>(const Delayed& o) const {
            return due != o.due ? due > o.due : order > o.order;
        }
    };

    double lossPercent_;
    int jitterMs_;
    RawSend send_;
    std::priority_queue<Delayed, std::vector<Delayed>, std::greater<>> delayed_;
    uint64_t order_ = 0;
    std::mt19937 random_{std::random_device{}()};
};

}  // namespace testbed
