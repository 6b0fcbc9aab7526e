/*
 * Holds the engine's IAX2 objects in four owned lists (calls by slot, ended calls still closing,
 * registrations, short-lived sessions), decides which of them an arriving full frame belongs to,
 * and hands out call numbers. A call is put into a slot with place; once it has ended, retireEnded
 * moves it to closing_, which frees the slot for freeSlot. route searches the lists in a fixed
 * order, and allocateNumber checks the same four lists so that no number is held twice.
 */
#include "api/CallTable.h"

#include <algorithm>

namespace vocari::engine {

namespace {

// The limit on transient sessions; addTransient drops the oldest first once it is passed.
constexpr size_t kMaxTransients = 16;

}  // namespace

// This destroys any calls in the slots but keeps closing_, registrations_ and transients_; only
// clear empties those too.
void CallTable::reset(size_t maxCalls, uint16_t start) {
    slots_.clear();
    slots_.resize(maxCalls);
    nextNumber_ = start;
    selected_ = -1;
}

void CallTable::clear() {
    slots_.clear();
    closing_.clear();
    registrations_.clear();
    transients_.clear();
    selected_ = -1;
}

iax::Call* CallTable::at(int slot) {
    if (slot < 0 || slot >= slotCount()) return nullptr;
    return slots_[static_cast<size_t>(slot)].get();
}

int CallTable::freeSlot() const {
    for (size_t i = 0; i < slots_.size(); ++i)
        if (!slots_[i]) return static_cast<int>(i);
    return -1;
}

// slots_.at throws std::out_of_range for a bad slot, and a call already in the slot is destroyed
// when the new one replaces it.
iax::Call& CallTable::place(int slot, std::unique_ptr<iax::Call> call) {
    auto& place = slots_.at(static_cast<size_t>(slot));
    place = std::move(call);
    return *place;
}

// For example, if the call in slot 2 is selected and has ended, it moves to closing_, slot 2
// becomes empty and selected_ becomes -1.
void CallTable::retireEnded() {
    for (auto& call : slots_) {
        if (call && call->ended()) {
            if (call->slot() == selected_) selected_ = -1;
            closing_.push_back(std::move(call));
            call.reset();
        }
    }
}

void CallTable::addTransient(std::unique_ptr<iax::Session> session) {
    transients_.push_back(std::move(session));
    // With the limit of 16, the seventeenth session pushes out the oldest, so the list holds 16
    // again.
    if (transients_.size() > kMaxTransients) transients_.erase(transients_.begin());
}

// A registration matches on the call number alone; the other three lists also require the sender
// to be the session's peer. The first match in the order registrations, slots, closing, transients
// is the one returned.
CallTable::Route CallTable::route(uint16_t destinationCall, const iax::Endpoint& from) {
    Route route;
    for (auto& reg : registrations_) {
        if (reg->owns(destinationCall)) {
            route.registration = reg.get();
            return route;
        }
    }
    for (auto& call : slots_) {
        if (call && call->owns(destinationCall) && call->session()->peer() == from) {
            route.call = call.get();
            return route;
        }
    }
    for (auto& call : closing_) {
        if (call->owns(destinationCall) && call->session()->peer() == from) {
            route.closing = call.get();
            return route;
        }
    }
    for (auto& s : transients_) {
        if (s->localCall() == destinationCall && s->peer() == from) {
            route.transient = s.get();
            return route;
        }
    }
    return route;
}

iax::Call* CallTable::callFrom(const iax::Endpoint& from, uint16_t peerCall) {
    for (auto& call : slots_) {
        const auto* s = call ? call->session() : nullptr;
        if (s && s->peer() == from && s->peerCall() == peerCall) return call.get();
    }
    return nullptr;
}

bool CallTable::registeringWith(const iax::Endpoint& server) const {
    return std::any_of(registrations_.begin(), registrations_.end(),
                       [&](auto& r) { return r->config().server == server; });
}

bool CallTable::registeredWith(const iax::Endpoint& server) const {
    return std::any_of(registrations_.begin(), registrations_.end(), [&](auto& r) {
        return r->config().server == server && r->grantedRefresh() > 0;
    });
}

uint16_t CallTable::allocateNumber() {
    for (;;) {
        // The counter wraps from 32767 back to 2. Starting from 0, the first candidate is 1;
        // starting from 32767, it is 2.
        nextNumber_ = static_cast<uint16_t>(nextNumber_ >= 32767 ? 2 : nextNumber_ + 1);
        const uint16_t candidate = nextNumber_;
        bool used = false;
        // A number is also taken while a closing call or a transient session still owns it, so a
        // late frame for an old exchange cannot reach a new call.
        for (auto& reg : registrations_) used = used || reg->owns(candidate);
        for (auto& call : slots_) used = used || (call && call->owns(candidate));
        for (auto& call : closing_) used = used || call->owns(candidate);
        for (auto& s : transients_) used = used || s->localCall() == candidate;
        if (!used) return candidate;
    }
}

}  // namespace vocari::engine
