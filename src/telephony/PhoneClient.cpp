#include "telephony/PhoneClient.h"

#include <cstdio>

#include "faults/FaultTranslator.h"
#include "report/Report.h"
#include "settings/BuildSettings.h"
#include "telephony/ExecutablePath.h"
#include "telephony/MessageBoxSink.h"
#include "web/SecretWipe.h"

namespace vocari {
namespace {

// The client that receives the engine's events. The engine takes a plain function,
// so the one client of the process is found through here.
std::atomic<PhoneClient*> g_eventTarget{nullptr};  // any thread

int deliverEngineEvent(iaxc_event event) {
    PhoneClient* client = g_eventTarget.load(std::memory_order_acquire);
    return client ? client->OnEngineEvent(event) : 1;
}

// Nothing reads these lines; they are for whoever runs the program from a terminal.
void trace(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int bit(int state, int mask) { return (state & mask) ? 1 : 0; }

}  // namespace

PhoneClient::PhoneClient(std::unique_ptr<AccountGateway> account,
                         std::function<void()> registrationChanged)
    : account_(std::move(account)),
      registrationChanged_(std::move(registrationChanged)),
      regain_(std::make_unique<BackgroundRetry>([this] { return regainTicket(); })) {
    g_eventTarget.store(this, std::memory_order_release);
}

PhoneClient::~PhoneClient() {
    regain_.reset();
    if (engine_.loaded()) {
        // Nobody could hang up a call that outlived its client: the user interface
        // takes the client's end for the end of the call.
        engine_.iaxc_dump_all_calls();
        engine_.iaxc_stop_processing_thread();
    }
    PhoneClient* self = this;
    g_eventTarget.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

bool PhoneClient::LoadEngine() { return vocari::LoadEngine(engine_); }

bool PhoneClient::LoginAndRegister(const std::string& userNumber, const std::string& password) {
    return loginAndRegister(userNumber, password, nullptr);
}

bool PhoneClient::LoginAndRegisterOnceAllowed(const std::string& userNumber,
                                              const std::string& password,
                                              const std::function<bool()>& mayConnect) {
    return loginAndRegister(userNumber, password, &mayConnect);
}

bool PhoneClient::loginAndRegister(const std::string& userNumber, const std::string& password,
                                   const std::function<bool()>* mayConnect) {
    if (userNumber.empty()) return false;
    std::lock_guard login(loginMutex_);
    {
        std::lock_guard lock(credentialsMutex_);
        userNumber_ = userNumber;
    }
    {
        // From here on the previous registration is no longer the current one: a reply
        // to it (a refresh, or one whose balance query is still running) must not undo
        // the Pending of this login. Nothing else would release it, so it goes now:
        // the engine would otherwise refresh it for the rest of the run.
        std::lock_guard lock(registrationMutex_);
        if (registrationId_ != -1 && !registrationReleased_)
            engine_.iaxc_unregister(registrationId_);
        registrationId_ = -1;
        registrationReleased_ = false;
        accepted_ = false;
        loginAgain_ = false;
        setRegistrationState(RegistrationPending);
    }
    account_->setCredentials(userNumber, password);

    bool refused = false;
    const bool loggedIn = mayConnect ? account_->ServiceLoginOnceAllowed([&] {
        refused = !(*mayConnect)();
        return !refused;
    })
                                     : account_->ServiceLogin();
    if (refused) return false;
    if (!loggedIn) {
        showMessageBox({programName(), "Błąd połączenia z serwerem ", MessageIcon::Warning});
        setRegistrationState(RegistrationFailed);
        return false;
    }

    if (!engineStarted_) {
        engine_.iaxc_initialize(1, 1);
        engine_.iaxc_set_silence_threshold(-99.0f);
        engine_.iaxc_set_event_callback(&deliverEngineEvent);
        engine_.iaxc_start_processing_thread();
        engineStarted_ = true;
    }
    engine_.iaxc_set_callerid(userNumber.c_str(), userNumber.c_str());

    std::string secret = account_->accountSecret();
    const std::string host = settings::voipHost();
    std::lock_guard lock(registrationMutex_);
    registrationId_ = engine_.iaxc_register(userNumber.c_str(), secret.c_str(), host.c_str());
    wipeSecret(secret);
    return registrationId_ != -1;
}

bool PhoneClient::LoginAgainIfRefused(const std::string& userNumber, const std::string& password) {
    if (!loginAgain_.exchange(false)) return false;
    // The login releases the refused registration, which would otherwise go on asking
    // with the secret the server lost.
    LoginAndRegister(userNumber, password);
    return true;
}

bool PhoneClient::Unregister() {
    std::lock_guard lock(registrationMutex_);
    if (registrationId_ == -1) return false;
    const bool released = engine_.iaxc_unregister(registrationId_) > 0;
    if (released) registrationReleased_ = true;
    return released;
}

bool PhoneClient::Dial(const std::string& number) {
    std::string secret = account_->accountSecret();
    std::string dial = userNumber() + ":" + secret + "@" + settings::voipHost() + "/" + number;
    // A call the engine refuses (no free slot, a server name that does not resolve)
    // never starts, and no event will ever say so.
    const bool started = engine_.iaxc_call(dial.c_str()) >= 0;
    wipeSecret(dial);
    wipeSecret(secret);
    return started;
}

bool PhoneClient::SendDtmf(char digit) {
    engine_.iaxc_send_dtmf(digit);
    return true;
}

bool PhoneClient::HangUp() {
    engine_.iaxc_dump_call();
    return true;
}

void PhoneClient::SetFormat(int format) {
    engine_.iaxc_set_formats(format, format);
    if (format == IAXC_FORMAT_SPEEX) engine_.iaxc_set_speex_settings(1, -1.0f, -1, 0, 5000, 3);
}

void PhoneClient::SetFilters(int mask) { engine_.iaxc_set_filters(mask); }

void PhoneClient::SetSilenceThreshold(bool on) {
    engine_.iaxc_set_silence_threshold(on ? 0.0f : -99.0f);
}

std::string PhoneClient::InputDevices() { return deviceNames(IAXC_AD_INPUT); }
std::string PhoneClient::OutputDevices() { return deviceNames(IAXC_AD_OUTPUT); }
void PhoneClient::SelectInputDevice(const std::string& name) { selectDevice(name, IAXC_AD_INPUT); }
void PhoneClient::SelectOutputDevice(const std::string& name) {
    selectDevice(name, IAXC_AD_OUTPUT);
}

std::string PhoneClient::deviceNames(long capability) {
    iaxc_audio_device* devices = nullptr;
    int count = 0, input = 0, output = 0, ring = 0;
    if (engine_.iaxc_audio_devices_get(&devices, &count, &input, &output, &ring) < 0) return {};
    std::string names;
    for (int i = 0; i < count && devices; ++i) {
        if (!(devices[i].capabilities & capability) || !devices[i].name) continue;
        names += devices[i].name;
        names += '\n';
    }
    return names;
}

void PhoneClient::selectDevice(const std::string& name, long capability) {
    iaxc_audio_device* devices = nullptr;
    int count = 0, input = 0, output = 0, ring = 0;
    if (engine_.iaxc_audio_devices_get(&devices, &count, &input, &output, &ring) < 0) count = 0;
    int& chosen = capability == IAXC_AD_INPUT ? input : output;
    // Names need not be unique; the engine lists the newest device last.
    for (int i = 0; i < count && devices; ++i) {
        if ((devices[i].capabilities & capability) && devices[i].name && name == devices[i].name)
            chosen = devices[i].devID;
    }
    engine_.iaxc_audio_devices_set(input, output, ring);
}

float PhoneClient::InputLevel() { return engine_.iaxc_input_level_get(); }
float PhoneClient::OutputLevel() { return engine_.iaxc_output_level_get(); }
void PhoneClient::SetInputLevel(double level) { engine_.iaxc_input_level_set(level); }
void PhoneClient::SetOutputLevel(double level) { engine_.iaxc_output_level_set(level); }

RegistrationState PhoneClient::RegistrationStateValue() const {
    std::lock_guard lock(stateMutex_);
    return registrationState_;
}

int PhoneClient::CallEndCause() const {
    std::lock_guard lock(stateMutex_);
    return endCause_;
}

int PhoneClient::CallSilence() {
    if (!engine_.iaxc_get_call_silence) return -1;
    return engine_.iaxc_get_call_silence(0);
}

void PhoneClient::NetworkChanged() {
    if (engine_.iaxc_network_changed) engine_.iaxc_network_changed();
}

CallState PhoneClient::PopCallState() {
    std::lock_guard lock(stateMutex_);
    const int state = callStateQueue_.front();
    if (callStateQueue_.size() > 1) callStateQueue_.pop_front();
    return static_cast<CallState>(state);
}

std::string PhoneClient::Balance() const { return account_->balance(); }

std::string PhoneClient::MakeAuthToken(const std::string& command) const {
    // The user waits for the page meanwhile; a login takes about a second, and a service
    // that has not answered in a few more is not worth holding the window up for.
    constexpr std::chrono::seconds kLongestWait{5};
    if (account_->ticketLost()) regain_->requestAndWait(kLongestWait);
    return account_->makeCommandToken(command);
}

void PhoneClient::queryBalance() {
    if (account_->ticketLost())
        regain_->request();
    else
        account_->QueryBalance();
}

bool PhoneClient::regainTicket() {
    FaultTranslator::prepareThread();
    // A login of the user's own (a switch of user) goes first or waits for this one.
    std::lock_guard login(loginMutex_);
    std::string before = account_->accountSecret();
    const bool regained = account_->RegainTicket();
    std::string secret = account_->accountSecret();
    // The service now takes only the secret this login derived: a registration refreshed
    // with the old one would be refused at its next refresh.
    if (secret != before) {
        std::lock_guard lock(registrationMutex_);
        if (registrationId_ != -1 && !registrationReleased_) {
            engine_.iaxc_unregister(registrationId_);
            const std::string user = userNumber();
            const std::string host = settings::voipHost();
            registrationId_ = engine_.iaxc_register(user.c_str(), secret.c_str(), host.c_str());
        }
    }
    wipeSecret(before);
    wipeSecret(secret);
    // Failing as the first login fails, it is told as that one is, but once: the
    // attempts that follow are quiet until one succeeds.
    if (!regained && !regainFailureShown_)
        showMessageBox({programName(), "Błąd połączenia z serwerem ", MessageIcon::Warning});
    regainFailureShown_ = !regained;
    return regained;
}

void PhoneClient::setRefreshBalanceOnRegistration(bool refresh) {
    refreshBalanceOnRegistration_.store(refresh);
}

int PhoneClient::OnEngineEvent(const iaxc_event& event) {
    for (const iaxc_event* record = &event; record; record = record->next) {
        switch (record->type) {
            case IAXC_EVENT_STATE:
                onCallState(record->ev.call);
                break;
            case IAXC_EVENT_REGISTRATION:
                onRegistration(record->ev.reg);
                break;
            case IAXC_EVENT_AUDIO_DEVICE:
                trace("AudioDevice=" + std::to_string(record->ev.audio.route));
                noAudioDevice_.store(record->ev.audio.route == IAXC_AUDIO_DEVICE_NONE);
                break;
            case IAXC_EVENT_TEXT:
            case IAXC_EVENT_LEVELS:
            case IAXC_EVENT_NETSTAT:
            case IAXC_EVENT_URL:
            case IAXC_EVENT_VIDEO:
                break;
            default:
                trace("Unknown " + std::to_string(record->type));
        }
    }
    return 1;
}

void PhoneClient::onRegistration(const iaxc_ev_registration& reply) {
    // Replies to a released or replaced registration are stale.
    auto current = [&] { return registrationId_ != -1 && reply.id == registrationId_; };
    {
        std::lock_guard lock(registrationMutex_);
        if (!current()) return;
    }
    RegistrationState next = RegistrationNone;
    switch (reply.reply) {
        case IAXC_REGISTRATION_REPLY_TIMEOUT:
            next = RegistrationPending;
            reportMessage(VOCARI_POSITION("TKPhoneDll.cpp", 642),
                          "IAXC_REGISTRATION_REPLY_TIMEOUT");
            break;
        case IAXC_REGISTRATION_REPLY_ACK:
            // The page shows the balance as soon as it sees Registered, so it must be
            // known by then; this blocks the engine's thread for one request.
            if (refreshBalanceOnRegistration_.load()) queryBalance();
            next = RegistrationRegistered;
            break;
        case IAXC_REGISTRATION_REPLY_REJ:
            next = RegistrationFailed;
            break;
        default:
            break;
    }
    bool givenUp = false;
    {
        // A re-login may have begun while the balance query ran; its state wins then.
        std::lock_guard lock(registrationMutex_);
        if (!current()) return;
        if (next == RegistrationRegistered) accepted_ = true;
        if (next == RegistrationFailed && accepted_) {
            // Accepted once, refused now: the server has most likely lost the derived
            // secret. A fresh login may mend that; the worker runs it.
            accepted_ = false;
            next = RegistrationPending;
            loginAgain_ = true;
        }
        givenUp = next == RegistrationFailed;
        // The box comes before the state: the state ends the program.
        if (!givenUp) setRegistrationState(next);
    }
    if (!givenUp) return;
    showMessageBox({programName(), "Błąd połączenia z serwerem ", MessageIcon::Warning});
    std::lock_guard lock(registrationMutex_);
    if (current()) setRegistrationState(RegistrationFailed);
}

void PhoneClient::onCallState(const iaxc_ev_call_state& call) {
    const int s = call.state;
    char line[160];
    std::snprintf(line, sizeof line,
                  "CallNum=%d;FREE=%d;ACTIVE=%d;OUTGOING=%d;COMPLETE=%d;SELECTED=%d;RINGING=%d;"
                  "BUSY=%d;TRANSFER=%d;",
                  call.callNo, s == 0 ? 1 : 0, bit(s, IAXC_CALL_STATE_ACTIVE),
                  bit(s, IAXC_CALL_STATE_OUTGOING), bit(s, IAXC_CALL_STATE_COMPLETE),
                  bit(s, IAXC_CALL_STATE_SELECTED), bit(s, IAXC_CALL_STATE_RINGING),
                  bit(s, IAXC_CALL_STATE_BUSY), bit(s, IAXC_CALL_STATE_TRANSFER));
    trace("---");
    trace(line);
    // The program has no way to present an incoming call, and while one rings it holds
    // the call slot the user's own calls need: it is turned away at once, and its end
    // is no end of a call of the user's.
    if (s == IAXC_CALL_STATE_FREE && rejectedIncoming_.erase(call.callNo) > 0) return;
    if ((s & IAXC_CALL_STATE_ACTIVE) && !(s & IAXC_CALL_STATE_OUTGOING)) {
        if (rejectedIncoming_.insert(call.callNo).second)
            engine_.iaxc_reject_call_number(call.callNo);
        return;
    }
    // The program places one call at a time, always in the first slot.
    if (call.callNo != 0) return;
    // The engine starts each call on the chosen devices again.
    if (s == IAXC_CALL_STATE_FREE) noAudioDevice_.store(false);
    // The free state of a busy call that was hung up here: its end is already queued.
    if (s == IAXC_CALL_STATE_FREE && hungUpBusy_) {
        hungUpBusy_ = false;
        return;
    }

    const int outgoingActive = IAXC_CALL_STATE_ACTIVE | IAXC_CALL_STATE_OUTGOING;
    int next = CallIdle;
    if (s == IAXC_CALL_STATE_FREE) {
        next = CallEnded;
    } else if ((s & outgoingActive) == outgoingActive) {
        next = (s & IAXC_CALL_STATE_COMPLETE) ? CallConnected : CallConnecting;
    } else if (s & IAXC_CALL_STATE_BUSY) {
        next = CallEnded;
        // A busy or congested line goes no further, but the engine keeps its slot until
        // someone hangs up, and the server may take its time: the next dial needs it now.
        hungUpBusy_ = true;
        engine_.iaxc_dump_call();
    }
    if (next == CallConnected && !encryptionLogged_) {
        encryptionLogged_ = true;
        const bool encrypted =
            engine_.iaxc_get_call_encrypted && engine_.iaxc_get_call_encrypted(0, nullptr) == 1;
        trace(encrypted ? "call encrypted: AES-128" : "call in clear");
    }
    if (next == CallEnded) encryptionLogged_ = false;
    // The page shows the new balance when it reads Ended, so the query comes first;
    // it runs without the state lock so the page's polls go on meanwhile.
    if (next == CallEnded) queryBalance();

    std::lock_guard lock(stateMutex_);
    if (next == CallEnded) endCause_ = call.cause;
    // Deliberately the head (the oldest entry), not the newest: a state that comes again
    // while the page lags is queued again, and the page's call display is paced by that.
    if (callStateQueue_.front() != next) {
        callStateQueue_.push_back(next);
        if (next == CallEnded) callStateQueue_.push_back(CallIdle);
    }
}

void PhoneClient::setRegistrationState(RegistrationState state) {
    {
        std::lock_guard lock(stateMutex_);
        registrationState_ = state;
    }
    if (registrationChanged_) registrationChanged_();
}

std::string PhoneClient::userNumber() const {
    std::lock_guard lock(credentialsMutex_);
    return userNumber_;
}

}  // namespace vocari
