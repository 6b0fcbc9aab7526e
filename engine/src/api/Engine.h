#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/AbiNames.h"
#include "api/CallTable.h"
#include "api/EventQueue.h"
#include "api/Transport.h"
#include "media/MediaClock.h"
#include "media/Mixer.h"
#include "protocol/Call.h"
#include "protocol/Registration.h"
#include "vocari/iaxc.h"

namespace vocari::engine {

// The one engine of the process behind the C functions: a façade over parts that own
// their state. The network thread does all IAX2 I/O, timers and the 20 ms media clock;
// events go through a queue to the processing thread (or to iaxc_process_calls), which
// calls the user's callback with no engine lock held. Public methods may be called
// from any thread.
//
// The parts: `transport_` (socket, wake-up, batched datagrams), `calls_` (call slots,
// registrations, routing, call numbers), `clock_` (the media clock, the audio device and
// the microphone's filters), `mixer_` (gains, silence gate, sounds, levels), `events_`
// (the queue to the user's callback) and the name resolver below.
//
// The locking rule: `mutex_` guards every part and field not marked otherwise, and a
// part is only touched with it held, with one exception: the network thread waits on
// `transport_` without it. `resolveMutex_` guards the resolver's queue and
// `lifeMutex_` serialises starting and stopping the threads; taken together, the order
// is lifeMutex_, mutex_, resolveMutex_. No lock is held while the user's callback runs
// or while a name is looked up.
//
// The class spans a file for each concern: Engine.cpp (life cycle and events),
// EngineNetwork.cpp (the network thread and datagram routing), EngineCalls.cpp,
// EngineRegistrations.cpp and EngineAudio.cpp (the media tick and audio settings).
class Engine : public iax::CallObserver {
  public:
    static Engine& instance();

    int initialize(int audio, int maxCalls);
    void shutdown();
    void setEventCallback(iaxc_event_callback_t callback) { callback_.store(callback); }
    int startProcessingThread();
    int stopProcessingThread();
    void processCalls();

    void setFormats(int preferred, int allowed);
    void setMinOutgoingFramesize(int samples);
    void setCallerId(const char* name, const char* number);
    int call(const char* dial);
    int registerUser(const char* user, const char* secret, const char* host);
    int unregister(int id);
    void answer(int callNo);
    void blindTransfer(int callNo, const char* number);
    void hangupAll();
    void hangupSelected();
    void rejectCall(int callNo);
    void rejectSelected();
    void sendDtmf(char digit);
    void sendText(const char* text);
    void sendUrl(const char* url, bool link);
    void setSilenceThreshold(float threshold);
    void setAudioOutput(int mode);
    int selectCall(int callNo);
    int firstFreeCall();
    int selectedCall();
    int quelch(int callNo, bool quelched);
    int micBoost();
    void setMicBoost(bool enable);
    void setNetworking(iaxc_sendto_t sendFn, iaxc_recvfrom_t recvFn);
    int netstats(int callNo, int* rtt, iaxc_netstat* local, iaxc_netstat* remote);
    int callSilence(int callNo);
    int callEncrypted(int callNo, int* undecryptable);
    int devices(iaxc_audio_device** devs, int* count, int* input, int* output, int* ring);
    int selectDevices(int input, int output, int ring);
    float inputLevel();
    float outputLevel();
    void setInputLevel(double level);
    void setOutputLevel(double level);
    int playSound(iaxc_sound* sound, bool ring);
    int stopSound(int id);
    int filters();
    void setFilters(int filters);
    int setFiles(FILE* input, FILE* output);
    // How many 20 ms media ticks have run: the engine's own clock.
    long mediaTicks();
    // For calls that use Speex, the running ones included.
    void setSpeexSettings(const codec::SpeexSettings& settings);

    // Any thread: the network thread re-sends registrations and outstanding call frames
    // at its next round.
    void networkChanged();

    // The port the socket is bound to, 0 when not initialised (for tests and logs).
    uint16_t localPort();

    // iax::CallObserver, called on whichever thread drives the call, under mutex_.
    void callStateChanged(const iax::Call& call) override;
    void callText(const iax::Call& call, iax::TextKind kind, const std::string& text) override;
    void callUrl(const iax::Call& call, iax::UrlKind kind, const std::string& url) override;

  private:
    Engine() = default;
    void networkLoop();
    void processingLoop();
    void deliver(const iaxc_event& event);
    void pushText(iax::TextKind kind, int callNo, const std::string& text);
    void pushRegistration(int id, int reply, int msgcount);

    // The rest runs on the network thread or under mutex_ from an API call.
    // Cuts the network thread's wait short after a change that brings new deadlines.
    void wake() { transport_.wake(); }
    void handleDatagram(const uint8_t* data, size_t size, const iax::Endpoint& from,
                        iax::Clock::time_point now);
    void handleUnrouted(const iax::FullFrame& frame, const iax::Endpoint& from,
                        iax::Clock::time_point now);
    void handleRegistrationOutcome(iax::Registration& reg, iax::Registration::Outcome outcome);
    void serviceTimers(iax::Clock::time_point now);
    // The encrypted call a datagram belongs to, found by its clear call numbers.
    iax::Call* encryptedCallFor(std::span<const uint8_t> raw, const iax::Endpoint& from);
    void mediaTick(iax::Clock::time_point now);
    // How long the network thread may sleep; `mediaFlows` tells whether the media
    // clock ticks (voice or sounds), when the socket is read at each round instead.
    int nextWaitMs(iax::Clock::time_point now, bool& mediaFlows);
    // Network thread, under mutex_: what networkChanged() asked for.
    void onNetworkChanged(iax::Clock::time_point now);
    // Network thread, under mutex_: notes each new call's local address, which a
    // change of the network is checked against.
    void noteCallAddresses();
    // host[:port] to an address. A call takes the address the registrations keep
    // renewed (the caller is the user interface, which must not wait on DNS); a new
    // registration (`fresh`) looks the name up anew. Takes mutex_ itself.
    std::optional<iax::Endpoint> resolve(const std::string& host, bool fresh = false);
    // The resolver thread: looks up the server's name of each registration whose
    // refresh is due, then sends the refresh to where the name now leads.
    void resolverLoop();
    // Network thread, under mutex_: hands a due refresh to the resolver thread.
    void renewAndRefresh(iax::Registration& reg);
    int fillNetstats(int callNo, int* rtt, iaxc_netstat* local, iaxc_netstat* remote);
    int stateBits(const iax::Call& call) const;

    std::mutex mutex_;  // see the locking rule above

    // The parts.
    Transport transport_;
    CallTable calls_;  // calls, registrations, routing and call numbers
    media::MediaClock clock_;
    media::Mixer mixer_;
    EventQueue events_;  // thread-safe on its own

    // The engine's own settings and state.
    bool initialized_ = false;
    iax::SendFn send_;  // into transport_
    iax::RetryPolicy policy_;
    int nextRegistrationId_ = 1;
    int preferredFormat_ = iax::format::Alaw;
    int allowedFormats_ = iax::format::Alaw | iax::format::Ulaw;
    // Whether calls offer AES-128; only tests of servers that demand it turn it off
    // (VOCARI_IAX_NO_ENCRYPTION, read at initialisation).
    bool offerEncryption_ = true;
    std::string callerName_;
    std::string callerNumber_;
    codec::SpeexSettings speexSettings_;
    std::vector<iaxc_audio_device> deviceTable_;  // what iaxc_audio_devices_get hands out
    std::vector<std::string> deviceNames_;
    // Where the sound went at the last tick, so each change is told once.
    audio::AudioBackend::Route deviceRoute_ = audio::AudioBackend::Route::Chosen;

    // The name resolver: addresses looked up, and the registrations waiting for one.
    std::map<std::string, std::pair<iax::Endpoint, iax::Clock::time_point>> resolved_;
    // The server name each registration (by id) was made with, looked up again at each
    // of its refreshes.
    std::map<int, std::string> registrationHosts_;
    // Registrations whose refresh waits for the resolver (by id); their due refresh is
    // no deadline of the network thread meanwhile.
    std::set<int> renewing_;

    std::mutex resolveMutex_;                               // guards the two fields below
    std::condition_variable resolveWake_;                   // notified under resolveMutex_
    std::deque<std::pair<int, std::string>> resolveQueue_;  // registration id, host
    bool resolverRunning_ = false;
    std::thread resolverThread_;  // started by initialize, joined by shutdown (lifeMutex_)

    // The local address each call's datagrams left from (by call number), as the
    // kernel's route to its server chose it when the call began.
    std::map<uint16_t, uint32_t> callAddresses_;
    std::atomic<bool> networkChanged_{false};  // any thread; taken by the network thread

    std::atomic<iaxc_event_callback_t> callback_{nullptr};
    std::atomic<bool> networkRunning_{false};
    std::thread networkThread_;  // started by initialize, joined by shutdown (lifeMutex_)
    std::atomic<bool> processingRunning_{false};
    std::thread processingThread_;  // guarded by lifeMutex_
    std::atomic<std::thread::id> processingId_{};
    std::mutex lifeMutex_;  // serialises starting and stopping the threads
};

}  // namespace vocari::engine
