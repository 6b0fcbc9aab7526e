#pragma once

namespace vocari {

// What the registration looks like to the user interface.
enum RegistrationState : int {
    RegistrationNone = 0,
    RegistrationPending = 1,
    RegistrationRegistered = 2,
    RegistrationFailed = 3,
};

// One entry of the call-state queue the phone page polls. Ended is always followed by
// Idle; NotRegistered is never queued, the command interface answers it by itself.
enum CallState : int {
    CallIdle = 0,
    CallConnecting = 2,
    CallConnected = 3,
    CallEnded = 4,
    CallNotRegistered = 5,
};

}  // namespace vocari
