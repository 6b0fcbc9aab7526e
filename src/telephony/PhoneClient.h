#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "telephony/AccountGateway.h"
#include "telephony/BackgroundRetry.h"
#include "telephony/PhoneTypes.h"
#include "telephony/VoipEngine.h"

namespace vocari {

// The one object that drives the engine: it logs in to the account service,
// registers, places and ends calls, and turns the engine's events into a
// registration state and a queue of call states that the user interface polls.
//
// Threads: the phone worker constructs it, loads the engine, runs the first login
// and destroys it; the engine's processing thread delivers OnEngineEvent (and the
// balance queries it starts run there); the UI thread and the instance listener
// call the rest. Every public member may be called from any of them once the
// engine is loaded; the object serialises itself.
class PhoneClient {
  public:
    // Makes this client the receiver of the engine's events. `registrationChanged` is
    // called, on whichever thread changed it, each time the registration state is set;
    // it must not block or call back into the client.
    explicit PhoneClient(std::unique_ptr<AccountGateway> account = makeAccountGateway(),
                         std::function<void()> registrationChanged = {});
    // Stops the engine's processing thread, so no event reaches a dead client. The
    // engine itself stays initialised and loaded.
    ~PhoneClient();
    PhoneClient(const PhoneClient&) = delete;
    PhoneClient& operator=(const PhoneClient&) = delete;

    // Worker thread, before anything else.
    bool LoadEngine();

    // Logs in and sends a registration request; true when the engine took it. Starts
    // the engine the first time a login succeeds. Logins queue behind each other.
    bool LoginAndRegister(const std::string& userNumber, const std::string& password);
    // The same, but the login connects only once `mayConnect` allows it (it is asked
    // after the login's first wait, so what it waits for runs during that wait). When it
    // refuses, nothing is sent, no box is shown and false is returned; the state is left
    // to the caller.
    bool LoginAndRegisterOnceAllowed(const std::string& userNumber, const std::string& password,
                                     const std::function<bool()>& mayConnect);
    // Worker thread. When the server refused a registration that it had accepted
    // before (a restart that lost the derived secret), logs in once more for a fresh
    // secret and registers with it, and returns true; otherwise returns false at once.
    bool LoginAgainIfRefused(const std::string& userNumber, const std::string& password);
    // True when the engine released the current registration.
    bool Unregister();

    // False when the engine refused the call: it never started.
    bool Dial(const std::string& number);
    bool SendDtmf(char digit);
    bool HangUp();
    void SetFormat(int format);
    void SetFilters(int mask);
    void SetSilenceThreshold(bool on);

    // Device names with the given capability, each followed by a line feed.
    std::string InputDevices();
    std::string OutputDevices();
    void SelectInputDevice(const std::string& name);
    void SelectOutputDevice(const std::string& name);

    // Gains 0.0 to 1.0.
    float InputLevel();
    float OutputLevel();
    void SetInputLevel(double level);
    void SetOutputLevel(double level);

    RegistrationState RegistrationStateValue() const;
    // The oldest unread call state; the last one is kept, so the queue is never empty.
    CallState PopCallState();
    std::string Balance() const;
    // The engine's cause (Q.850) for the end of the last call that ended, 0 when it
    // gave none; read together with the Ended state it belongs to.
    int CallEndCause() const;
    // Milliseconds since the call's peer was last heard from; -1 without a call, or
    // with an engine that cannot tell.
    int CallSilence();
    // The network came back or changed, or the system woke: the engine registers again
    // and resends what a call has outstanding at once. Any thread.
    void NetworkChanged();
    // Whether the engine said that the call under way has no sound device left: it goes
    // on silent until one returns. False between calls.
    bool NoAudioDevice() const { return noAudioDevice_.load(); }
    // With a lost ticket, waits a bounded time for a login in the background to regain
    // it first; past that the token carries the empty ticket, as it would without one.
    std::string MakeAuthToken(const std::string& command) const;
    void setRefreshBalanceOnRegistration(bool refresh);

    // Engine thread: one chain of records at a time. Returns 1.
    int OnEngineEvent(const iaxc_event& event);

  private:
    bool loginAndRegister(const std::string& userNumber, const std::string& password,
                          const std::function<bool()>* mayConnect);
    void onRegistration(const iaxc_ev_registration& reply);
    void onCallState(const iaxc_ev_call_state& call);
    // Engine thread. A lost ticket is regained in the background first; the login's
    // last step reads the balance, so no query follows it.
    void queryBalance();
    // The retry's thread: logs in again and moves the registration to the secret the
    // login derived.
    bool regainTicket();
    void setRegistrationState(RegistrationState state);
    std::string deviceNames(long capability);
    void selectDevice(const std::string& name, long capability);
    std::string userNumber() const;

    std::unique_ptr<AccountGateway> account_;          // any thread; serialises itself
    const std::function<void()> registrationChanged_;  // any thread; read-only
    VoipEngine engine_;  // written by LoadEngine on the worker thread, read-only afterwards

    std::mutex loginMutex_;       // held for a whole LoginAndRegister
    bool engineStarted_ = false;  // under loginMutex_

    mutable std::mutex credentialsMutex_;  // guards userNumber_
    std::string userNumber_;

    // Held across iaxc_register and the store of its id, so a reply that the engine
    // delivers before iaxc_register returns is matched against the new id.
    // Also held while a reply's state is stored, so a login that begins meanwhile wins.
    mutable std::mutex registrationMutex_;
    int registrationId_ = -1;  // under registrationMutex_; -1 too while a login runs
    // Unregister released registrationId_ already. Under registrationMutex_.
    bool registrationReleased_ = false;
    // Whether the server has accepted the current registration since its login, so a
    // refusal now is news (a restart) rather than the answer to that login.
    bool accepted_ = false;                // under registrationMutex_
    std::atomic<bool> loginAgain_{false};  // any thread: a refusal asks the worker for a login

    mutable std::mutex stateMutex_;  // guards the two fields below; never held across a call out
    RegistrationState registrationState_ = RegistrationNone;
    // Built with the count constructor: GCC 12 at -O2 warns falsely (maybe-uninitialized)
    // inside the initializer-list one.
    std::deque<int> callStateQueue_ = std::deque<int>(1, CallIdle);
    int endCause_ = 0;  // under stateMutex_
    // The busy call was hung up here and its end queued; its free state is swallowed.
    // Engine thread only.
    bool hungUpBusy_ = false;
    // The log says once a call, when it connects, whether it is encrypted. Engine
    // thread only.
    bool encryptionLogged_ = false;
    // Slots holding an incoming call that was turned away; their end is no call of the
    // user's. Engine thread only.
    std::set<int> rejectedIncoming_;

    std::atomic<bool> refreshBalanceOnRegistration_{true};  // any thread
    std::atomic<bool> noAudioDevice_{false};  // engine thread writes, any thread reads

    // One regain attempt at a time, backing off after failures. Any thread; reset first
    // in the destructor, so no attempt outlives the engine or the account link.
    std::unique_ptr<BackgroundRetry> regain_;
    // The user was told that a regain failed; not again until one succeeds. Retry's thread.
    bool regainFailureShown_ = false;
};

}  // namespace vocari
