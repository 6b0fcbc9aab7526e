#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "protocol/Call.h"
#include "protocol/Registration.h"
#include "protocol/Session.h"

namespace vocari::engine {

// What the engine holds of the IAX2 side: the calls by slot (the numbers the user
// sees), the ended ones still acknowledging their last frames, the registrations and
// the short answers to a POKE; which of them a datagram belongs to; and the call
// numbers given out, none of them twice at once. One owner: the engine, under its lock.
class CallTable {
  public:
    using Calls = std::vector<std::unique_ptr<iax::Call>>;

    // `maxCalls` empty slots, nothing selected; call numbers are given out after `start`.
    void reset(size_t maxCalls, uint16_t start);
    // Forgets everything.
    void clear();

    Calls& slots() { return slots_; }
    Calls& closing() { return closing_; }
    std::vector<std::unique_ptr<iax::Registration>>& registrations() { return registrations_; }
    std::vector<std::unique_ptr<iax::Session>>& transients() { return transients_; }

    int slotCount() const { return static_cast<int>(slots_.size()); }
    // The call in a slot; null for an empty slot or one out of range.
    iax::Call* at(int slot);
    // The first empty slot, -1 when all are taken.
    int freeSlot() const;
    iax::Call& place(int slot, std::unique_ptr<iax::Call> call);
    int selected() const { return selected_; }
    void select(int slot) { selected_ = slot; }
    // Moves the ended calls out of their slots, to finish their exchange; an ended
    // selected call leaves none selected.
    void retireEnded();
    // Keeps the newest few answers to a POKE.
    void addTransient(std::unique_ptr<iax::Session> session);

    // Where a full frame for one of our call numbers goes: at most one is set.
    struct Route {
        iax::Registration* registration = nullptr;
        iax::Call* call = nullptr;  // in a slot
        iax::Call* closing = nullptr;
        iax::Session* transient = nullptr;
    };
    Route route(uint16_t destinationCall, const iax::Endpoint& from);
    // The call in a slot with that peer and peer call number (mini frames, a repeated NEW).
    iax::Call* callFrom(const iax::Endpoint& from, uint16_t peerCall);
    // Whether we register with `server`, and whether it has granted us a registration.
    bool registeringWith(const iax::Endpoint& server) const;
    bool registeredWith(const iax::Endpoint& server) const;

    // The next call number none of ours uses.
    uint16_t allocateNumber();

  private:
    Calls slots_;
    Calls closing_;
    std::vector<std::unique_ptr<iax::Registration>> registrations_;
    std::vector<std::unique_ptr<iax::Session>> transients_;
    int selected_ = -1;
    uint16_t nextNumber_ = 0;
};

}  // namespace vocari::engine
