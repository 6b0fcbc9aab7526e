#include "telephony/PhoneCommands.h"

#include "faults/FaultTranslator.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>

#include "media/Codecs.h"
#include "settings/BuildSettings.h"
#include "telephony/ManualResetEvent.h"
#include "telephony/PhoneClient.h"
#include "web/SecretWipe.h"

namespace vocari {
namespace {

// The process-wide state behind the commands.
struct PhoneRuntime {
    mutable std::mutex textsMutex;  // guards userNumber, accountSecret and textsGeneration
    std::string userNumber;         // decimal messenger number
    std::string accountSecret;
    uint64_t textsGeneration = 0;  // counts the texts stored

    // Serialises the worker's first login and every re-login. Each login takes the
    // texts stored last; one that finds them already used by an earlier login has
    // nothing left to do, so a re-login that comes before, during or after the first
    // one leaves exactly one registration, the current user's.
    std::mutex loginMutex;
    uint64_t loginGeneration = 0;  // under loginMutex: the texts the last login used

    // Set until the first PhoneStart, so commands issued before it answer at once,
    // and again once the worker has a loaded client or has given up.
    ManualResetEvent readyEvent{true};
    // Set unless start-up asked the next worker to load the engine after the window's
    // first paint and that paint has not happened yet.
    ManualResetEvent windowDrawn{true};
    ManualResetEvent stopEvent;

    std::mutex lifecycleMutex;  // serialises PhoneStart and PhoneStop; guards worker
    std::thread worker;
    std::atomic<bool> workerRunning{false};  // from PhoneStart until the worker's last step

    // Written only by the worker, under a unique lock, after the engine has loaded and
    // before the client is destroyed; commands hold a shared lock for as long as they
    // use the client, so the worker never destroys one in use.
    std::shared_mutex clientMutex;
    PhoneClient* client = nullptr;

    std::atomic<int> registrationCopy{RegistrationNone};  // written by the worker and PhoneRelogin

    // Wakes the worker's watch of the registration: the client changed its state, or a
    // stop was asked for. The copy then follows the client at once rather than at the
    // next half-second round.
    std::mutex wakeMutex;          // guards wakePending
    std::condition_variable wake;  // notified under wakeMutex
    bool wakePending = false;

    std::mutex listenerMutex;  // guards registrationListener; held while it is called
    std::function<void()> registrationListener;

    std::mutex hooksMutex;  // guards webService and gatewayFactory
    WebServiceHooks webService;
    std::function<std::unique_ptr<AccountGateway>()> gatewayFactory;
};

PhoneRuntime& runtime() {
    // Never destroyed: a worker may still run while static objects are torn down.
    static PhoneRuntime* instance = new PhoneRuntime;
    return *instance;
}

void wakeWorker() {
    auto& rt = runtime();
    {
        std::lock_guard lock(rt.wakeMutex);
        rt.wakePending = true;
    }
    rt.wake.notify_all();
}

// Worker thread. Waits up to `timeout` for a stop or a change of the client's state;
// true when stopped.
bool waitForStopOrChange(std::chrono::milliseconds timeout) {
    auto& rt = runtime();
    std::unique_lock lock(rt.wakeMutex);
    rt.wake.wait_for(lock, timeout, [&] { return rt.wakePending || rt.stopEvent.isSet(); });
    rt.wakePending = false;
    return rt.stopEvent.isSet();
}

// The worker and PhoneRelogin. Tells the listener when the value changed.
void setRegistrationCopy(int state) {
    auto& rt = runtime();
    if (rt.registrationCopy.exchange(state) == state) return;
    std::lock_guard lock(rt.listenerMutex);
    if (rt.registrationListener) rt.registrationListener();
}

void storeTexts(int userNumber, uint32_t k1, uint32_t k2, uint32_t k3, uint32_t k4) {
    auto& rt = runtime();
    std::string number = std::to_string(userNumber);
    std::string secret = accountSecretText(k1, k2, k3, k4);
    std::lock_guard lock(rt.textsMutex);
    rt.userNumber = std::move(number);
    replaceSecret(rt.accountSecret, std::move(secret));
    ++rt.textsGeneration;
}

struct Texts {
    std::string userNumber;
    std::string accountSecret;
    uint64_t generation = 0;
    Texts() = default;
    Texts(const Texts&) = delete;
    Texts& operator=(const Texts&) = delete;
    ~Texts() { wipeSecret(accountSecret); }
};

void loadTexts(Texts& texts) {
    auto& rt = runtime();
    std::lock_guard lock(rt.textsMutex);
    texts.userNumber = rt.userNumber;
    replaceSecret(texts.accountSecret, rt.accountSecret);
    texts.generation = rt.textsGeneration;
}

// The worker (first login) and PhoneRelogin: logs in with the texts stored last, unless
// an earlier login already did. With `mayConnect`, the login connects only once it allows.
void loginWithLatestTexts(PhoneClient& client, bool relogin,
                          const std::function<bool()>& mayConnect = {}) {
    auto& rt = runtime();
    std::lock_guard lock(rt.loginMutex);
    Texts texts;
    loadTexts(texts);
    if (texts.generation == rt.loginGeneration) return;
    rt.loginGeneration = texts.generation;
    if (relogin) {
        client.Unregister();
        setRegistrationCopy(RegistrationNone);
    }
    if (mayConnect)
        client.LoginAndRegisterOnceAllowed(texts.userNumber, texts.accountSecret, mayConnect);
    else
        client.LoginAndRegister(texts.userNumber, texts.accountSecret);
}

// The worker: a refused refresh gets one fresh login with the texts stored last, one
// login at a time as above.
bool loginAgainIfRefused(PhoneClient& client) {
    auto& rt = runtime();
    std::lock_guard lock(rt.loginMutex);
    Texts texts;
    loadTexts(texts);
    return client.LoginAgainIfRefused(texts.userNumber, texts.accountSecret);
}

std::unique_ptr<AccountGateway> makeGateway() {
    auto& rt = runtime();
    std::function<std::unique_ptr<AccountGateway>()> factory;
    {
        std::lock_guard lock(rt.hooksMutex);
        factory = rt.gatewayFactory;
    }
    return factory ? factory() : makeAccountGateway();
}

// Runs `use` on the client, or gives `noClient` when there is none. Waiting commands
// first wait for the worker to be ready.
template <class Result, class Use>
Result withClient(bool waits, Result noClient, Use use) {
    auto& rt = runtime();
    if (waits) rt.readyEvent.wait();
    std::shared_lock lock(rt.clientMutex);
    if (!rt.client) return noClient;
    return use(*rt.client);
}

template <class Use>
void withClient(bool waits, Use use) {
    withClient(waits, 0, [&](PhoneClient& client) {
        use(client);
        return 0;
    });
}

void publishClient(PhoneClient* client) {
    auto& rt = runtime();
    std::unique_lock lock(rt.clientMutex);
    rt.client = client;
}

// The phone worker thread.
void PhoneWorker() {
    FaultTranslator::prepareThread();  // a stack overflow here still leaves a report
    auto& rt = runtime();
    setRegistrationCopy(RegistrationNone);

    std::unique_ptr<PhoneClient> client;
    try {
        client = std::make_unique<PhoneClient>(makeGateway(), wakeWorker);
    } catch (const std::bad_alloc&) {
    }
    if (!client) {
        setRegistrationCopy(RegistrationFailed);
        rt.readyEvent.set();
        rt.workerRunning = false;
        return;
    }

    // The engine loads on a thread of its own while the first login's first wait
    // passes, instead of before it. The login connects only once the engine has loaded,
    // so an engine that cannot be loaded still means no login at all; and it registers
    // only once the login has succeeded, as ever.
    std::atomic<bool> loaded{false};
    std::thread loader([&] {
        FaultTranslator::prepareThread();
        // Long enough for the window's first paint on a busy machine, short enough to
        // leave the load most of the login's first wait.
        constexpr std::chrono::milliseconds kLongestWaitForTheWindow{250};
        rt.windowDrawn.waitFor(kLongestWaitForTheWindow);
        rt.windowDrawn.set();  // the next worker does not wait again
        if (client->LoadEngine()) {
            loaded = true;
            publishClient(client.get());
        } else {
            setRegistrationCopy(RegistrationFailed);
        }
        rt.readyEvent.set();
    });
    const auto engineLoaded = [&] {
        if (loader.joinable()) loader.join();
        return loaded.load();
    };

    bool stopped = rt.stopEvent.isSet();
    if (!stopped) loginWithLatestTexts(*client, false, engineLoaded);
    if (!engineLoaded()) {
        client.reset();
        rt.workerRunning = false;
        return;
    }

    int copy = RegistrationNone;
    if (!stopped) {
        // A re-login asked for while the engine was loading found no client to run on;
        // its texts are taken now.
        loginWithLatestTexts(*client, true);
        for (;;) {
            // A refused refresh gets one fresh login before the client gives up.
            if (loginAgainIfRefused(*client)) continue;
            copy = client->RegistrationStateValue();
            setRegistrationCopy(copy);
            if (copy == RegistrationFailed) break;
            // The half-second round stays as a backstop; a change wakes it earlier.
            if (waitForStopOrChange(std::chrono::milliseconds(500))) {
                stopped = true;
                break;
            }
        }
    }

    // Withdrawing the client waits for a re-login that is still running, so the
    // registration it made is the one released below.
    publishClient(nullptr);
    if (stopped && (copy == RegistrationRegistered ||
                    client->RegistrationStateValue() == RegistrationRegistered)) {
        client->Unregister();
        setRegistrationCopy(RegistrationNone);
    }
    client.reset();
    rt.workerRunning = false;
}

}  // namespace

std::string accountSecretText(uint32_t k1, uint32_t k2, uint32_t k3, uint32_t k4) {
    std::string secret;
    for (const uint32_t k : {k1, k2, k3, k4}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            const char byte = static_cast<char>((k >> shift) & 0xFF);
            if (byte == 0) return secret;
            secret += byte;
        }
    }
    return secret;
}

void PhoneStart(int userNumber, uint32_t k1, uint32_t k2, uint32_t k3, uint32_t k4) {
    auto& rt = runtime();
    std::lock_guard lock(rt.lifecycleMutex);
    if (rt.workerRunning) return;
    // A worker that ended by itself (failed login or engine) is collected first.
    if (rt.worker.joinable()) rt.worker.join();
    storeTexts(userNumber, k1, k2, k3, k4);
    rt.readyEvent.reset();
    rt.stopEvent.reset();
    // Set here as well as in the worker, so a poll right after the start cannot read
    // the last worker's final state.
    setRegistrationCopy(RegistrationNone);
    rt.workerRunning = true;
    rt.worker = std::thread(PhoneWorker);
}

void PhoneLoadEngineAfterWindow() { runtime().windowDrawn.reset(); }

void PhoneWindowDrawn() { runtime().windowDrawn.set(); }

void PhoneStop() {
    auto& rt = runtime();
    std::lock_guard lock(rt.lifecycleMutex);
    if (!rt.worker.joinable()) return;
    // Read before the stop is asked for: a worker told to stop may be gone by the time
    // the window would be closed, and the window must close all the same.
    const bool running = rt.workerRunning;
    rt.stopEvent.set();
    wakeWorker();
    if (running) CloseWebService();
    rt.worker.join();
    // The program is ending, or starts afresh with new texts: the secret is of no more use.
    std::lock_guard texts(rt.textsMutex);
    wipeSecret(rt.accountSecret);
}

void PhoneRelogin(int userNumber, uint32_t k1, uint32_t k2, uint32_t k3, uint32_t k4) {
    storeTexts(userNumber, k1, k2, k3, k4);
    // Without a client yet, the worker's first login takes these texts.
    withClient(false, [&](PhoneClient& client) { loginWithLatestTexts(client, true); });
}

std::string PhoneUserNumber() {
    auto& rt = runtime();
    std::lock_guard lock(rt.textsMutex);
    return rt.userNumber;
}

int PhoneGetRegistrationState() { return runtime().registrationCopy; }

void PhoneSetRegistrationListener(std::function<void()> listener) {
    auto& rt = runtime();
    std::lock_guard lock(rt.listenerMutex);
    rt.registrationListener = std::move(listener);
}

bool PhoneIsReady() { return runtime().readyEvent.isSet(); }

int PhoneGetCallState() {
    return withClient(true, static_cast<int>(CallNotRegistered), [](PhoneClient& client) {
        if (runtime().registrationCopy != RegistrationRegistered) return int(CallNotRegistered);
        return int(client.PopCallState());
    });
}

std::string PhoneGetBalance() {
    return withClient(true, std::string(), [](PhoneClient& client) {
        if (runtime().registrationCopy != RegistrationRegistered) return std::string();
        return client.Balance();
    });
}

int PhoneGetCallEndCause() {
    return withClient(false, 0, [](PhoneClient& client) { return client.CallEndCause(); });
}

int PhoneGetCallSilence() {
    return withClient(false, -1, [](PhoneClient& client) { return client.CallSilence(); });
}

void PhoneNetworkChanged() {
    withClient(false, [](PhoneClient& client) { client.NetworkChanged(); });
}

bool PhoneHasNoAudioDevice() {
    return withClient(false, false, [](PhoneClient& client) { return client.NoAudioDevice(); });
}

bool PhoneDial(const std::string& number) {
    return withClient(false, false, [&](PhoneClient& client) {
        return client.Dial(!number.empty() && number[0] == '+' ? number.substr(1) : number);
    });
}

bool PhoneSendDtmf(const std::string& keys) {
    return withClient(false, false, [&](PhoneClient& client) {
        const char key = keys.empty() ? '\0' : keys[0];
        const bool tone = (key >= '0' && key <= '9') || key == '*' || key == '#';
        return tone && client.SendDtmf(key);
    });
}

bool PhoneHangUp() {
    return withClient(false, false, [](PhoneClient& client) { return client.HangUp(); });
}

void PhoneSetSilenceThreshold(bool on) {
    withClient(true, [&](PhoneClient& client) { client.SetSilenceThreshold(on); });
}

void PhoneSetCodec(int index) {
    // The options page's list, in its order; anything else is GSM. Read from the
    // engine's codec table while compiling, so nothing of the engine is linked here.
    constexpr std::array kChoices{
        vocari::media::codecNamed("alaw")->format, vocari::media::codecNamed("gsm")->format,
        vocari::media::codecNamed("speex")->format, vocari::media::codecNamed("ilbc")->format};
    const uint32_t chosen = index >= 0 && index < static_cast<int>(kChoices.size())
                                ? kChoices[static_cast<size_t>(index)]
                                : kChoices[1];
    const int format = static_cast<int>(chosen);
    withClient(true, [&](PhoneClient& client) { client.SetFormat(format); });
}

void PhoneSetFilters(int mask) {
    withClient(true, [&](PhoneClient& client) { client.SetFilters(mask); });
}

void PhoneSetInputDevice(const std::string& name) {
    withClient(true, [&](PhoneClient& client) { client.SelectInputDevice(name); });
}

void PhoneSetOutputDevice(const std::string& name) {
    withClient(true, [&](PhoneClient& client) { client.SelectOutputDevice(name); });
}

void PhoneSetInputLevel(double percent) {
    withClient(true, [&](PhoneClient& client) { client.SetInputLevel(percent * 0.01); });
}

void PhoneSetOutputLevel(double percent) {
    withClient(true, [&](PhoneClient& client) { client.SetOutputLevel(percent * 0.01); });
}

std::string PhoneGetInputDevices() {
    return withClient(true, std::string(),
                      [](PhoneClient& client) { return client.InputDevices(); });
}

std::string PhoneGetOutputDevices() {
    return withClient(true, std::string(),
                      [](PhoneClient& client) { return client.OutputDevices(); });
}

int PhoneGetInputLevel() {
    return withClient(true, -1, [](PhoneClient& client) {
        return static_cast<int>(client.InputLevel() * 100.0);
    });
}

int PhoneGetOutputLevel() {
    return withClient(true, -1, [](PhoneClient& client) {
        return static_cast<int>(client.OutputLevel() * 100.0);
    });
}

void PhoneDetachUi() {
    withClient(false, [](PhoneClient& client) { client.setRefreshBalanceOnRegistration(false); });
}

std::string PhoneGetServiceUrl() {
    return withClient(true, std::string(), [](PhoneClient&) {
        return "https://" + settings::accountHost() + "/tkphone.php";
    });
}

std::string PhoneMakeAuthToken(const std::string& command) {
    return withClient(true, std::string(),
                      [&](PhoneClient& client) { return client.MakeAuthToken(command); });
}

void setWebServiceHooks(WebServiceHooks hooks) {
    auto& rt = runtime();
    std::lock_guard lock(rt.hooksMutex);
    rt.webService = std::move(hooks);
}

void OpenWebService(const std::string& command) {
    auto& rt = runtime();
    std::function<void(const std::string&)> open;
    {
        std::lock_guard lock(rt.hooksMutex);
        open = rt.webService.open;
    }
    if (open) open(command);
}

void CloseWebService() {
    auto& rt = runtime();
    std::function<void()> close;
    {
        std::lock_guard lock(rt.hooksMutex);
        close = rt.webService.close;
    }
    if (close) close();
}

void setAccountGatewayFactory(std::function<std::unique_ptr<AccountGateway>()> factory) {
    auto& rt = runtime();
    std::lock_guard lock(rt.hooksMutex);
    rt.gatewayFactory = std::move(factory);
}

}  // namespace vocari
