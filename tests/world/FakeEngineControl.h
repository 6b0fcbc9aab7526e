#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "vocari/iaxc.h"

// The test side of the fake engine module. The module exports
// `fake_engine_control()`, which a test resolves with dlsym on the module that the
// program loaded; every call below goes through the object's virtual table, so the
// test needs no link-time dependency on the module. Any thread.
struct FakeDevice {
    std::string name;
    long capabilities = 0;
    int id = 0;
};

class FakeEngineControl {
  public:
    // Forgets the recorded calls and queued events and restores every default:
    // initialize gives 0, register gives ids 1, 2, ..., unregister gives 1, no
    // automatic registration reply, no devices, levels 0.
    virtual void reset() = 0;

    // Every iaxc_ call since the last reset, e.g. "iaxc_register(200,secret,host)";
    // pure accessors (levels, devices_get, version, ...) are recorded too.
    virtual std::vector<std::string> calls() const = 0;
    virtual void clearCalls() = 0;

    virtual void setInitializeResult(int result) = 0;
    // -1 refuses every registration; otherwise ids count up from `firstId`.
    virtual void setRegisterResult(int firstId) = 0;
    virtual void setUnregisterResult(int result) = 0;
    // What iaxc_call returns: the slot used (0), or -1 for a call the engine refuses.
    virtual void setCallResult(int result) = 0;
    // When not 0, each successful iaxc_register posts a registration event with this
    // reply for the new id, before iaxc_register returns.
    virtual void setRegistrationReply(int reply) = 0;
    virtual void setDevices(const std::vector<FakeDevice>& devices, int input, int output,
                            int ring) = 0;
    virtual void setLevels(float input, float output) = 0;

    // Queues one chain of records (linked in this order) for the processing thread.
    virtual void post(const std::vector<iaxc_event>& chain) = 0;
    // Waits until every posted chain has been handed to the callback and returned.
    virtual bool waitDelivered(std::chrono::milliseconds timeout) = 0;
    virtual bool processing() const = 0;
    // What the callback returned for each delivered chain, in order.
    virtual std::vector<int> callbackResults() const = 0;

  protected:
    ~FakeEngineControl() = default;
};

extern "C" FakeEngineControl* fake_engine_control();

// Event records for post().
inline iaxc_event fakeCallState(int callNo, int state) {
    iaxc_event e{};
    e.type = IAXC_EVENT_STATE;
    e.ev.call.callNo = callNo;
    e.ev.call.state = state;
    return e;
}

inline iaxc_event fakeRegistration(int id, int reply) {
    iaxc_event e{};
    e.type = IAXC_EVENT_REGISTRATION;
    e.ev.reg.id = id;
    e.ev.reg.reply = reply;
    return e;
}

inline iaxc_event fakeEventOfType(int type) {
    iaxc_event e{};
    e.type = type;
    return e;
}
