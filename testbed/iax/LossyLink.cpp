/*
 * Wraps a raw send with random loss and delay: each datagram is dropped, passed on at once, or
 * queued by due time and send order until flush releases it.
 */
#include "LossyLink.h"

namespace testbed {

using vocari::iax::Bytes;
using vocari::iax::Clock;
using vocari::iax::Endpoint;
using vocari::iax::Millis;

LossyLink::LossyLink(double lossPercent, int jitterMs, RawSend send)
    : lossPercent_(lossPercent), jitterMs_(jitterMs), send_(std::move(send)) {}

bool LossyLink::dropped() {
    if (lossPercent_ <= 0) return false;
    std::uniform_real_distribution<double> roll(0, 100);
    return roll(random_) < lossPercent_;
}

void LossyLink::send(const Endpoint& to, const Bytes& data, Clock::time_point now) {
    if (dropped()) return;
    if (jitterMs_ > 0) {
        std::uniform_int_distribution<int> delay(0, jitterMs_);
        // order_ breaks ties between datagrams due at the same instant, so they leave in the order
        // they were sent.
        delayed_.push(Delayed{now + Millis(delay(random_)), order_++, to, data});
    } else {
        send_(to, data);
    }
}

void LossyLink::flush(Clock::time_point now) {
    // Only flush releases held datagrams, so the caller must call it as its clock advances.
    while (!delayed_.empty() && delayed_.top().due <= now) {
        send_(delayed_.top().to, delayed_.top().data);
        delayed_.pop();
    }
}

}  // namespace testbed
