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

#include "api/CallTable.h"
#include "api/EventQueue.h"
#include "audio/AudioBackend.h"
#include "dsp/FilterChain.h"
#include "media/Mixer.h"
#include "protocol/Call.h"
#include "protocol/Registration.h"
#include "vocari/iaxc.h"

namespace vocari::engine {

// The one engine of the process behind the C functions. Its network thread does all
// IAX2 I/O, timers and the 20 ms media clock; events go through a queue to the
// processing thread (or to iaxc_process_calls), which calls the user's callback with
// no engine lock held. Public methods may be called from any thread.
// The class spans a file for each concern: Engine.cpp (life cycle and events),
// EngineNetwork.cpp (the network thread and datagram routing), EngineCalls.cpp,
// EngineRegistrations.cpp and EngineAudio.cpp (the media clock and audio settings).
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
    void setSpeexSettings(const codec::Speex::Settings& settings);

    // The port the socket is bound to, 0 when not initialised (for tests and logs).
    uint16_t localPort();

    // iax::CallObserver, called on whichever thread drives the call, under mutex_.
    void callStateChanged(const iax::Call& call) override;
    void callText(const iax::Call& call, int type, const std::string& text) override;
    void callUrl(const iax::Call& call, int type, const std::string& url) override;

  private:
    Engine() = default;
    void networkLoop();
    void processingLoop();
    void deliver(const iaxc_event& event);
    void pushText(int type, int callNo, const std::string& text);
    void pushRegistration(int id, int reply, int msgcount);

    // The rest runs on the network thread or under mutex_ from an API call.
    void sendDatagram(const iax::Endpoint& to, const iax::Bytes& data);
    // Cuts the network thread's wait short after a change that brings new deadlines.
    void wake();
    void receiveDatagrams(iax::Clock::time_point now);
    void flushSends();
    void handleDatagram(const uint8_t* data, size_t size, const iax::Endpoint& from,
                        iax::Clock::time_point now);
    void handleUnrouted(const iax::FullFrame& frame, const iax::Endpoint& from,
                        iax::Clock::time_point now);
    void handleRegistrationOutcome(iax::Registration& reg, iax::Registration::Outcome outcome);
    void serviceTimers(iax::Clock::time_point now);
    void mediaTick(iax::Clock::time_point now);
    int nextWaitMs(iax::Clock::time_point now);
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

    // Datagrams per recvmmsg/sendmmsg, and the receive slot of each (one more byte
    // than a frame may have, to tell an oversized datagram).
    static constexpr size_t kBatch = 32;
    static constexpr size_t kSlot = iax::kMaxDatagram + 1;
    struct Outgoing {
        sockaddr_in to;
        iax::Bytes data;
    };

    std::mutex mutex_;  // guards everything below that is not atomic
    bool initialized_ = false;
    int fd_ = -1;
    int wakeFd_ = -1;  // eventfd that interrupts the network thread's poll
    uint16_t port_ = 0;
    iaxc_sendto_t sendFn_ = nullptr;
    iaxc_recvfrom_t recvFn_ = nullptr;
    iax::SendFn send_;
    iax::RetryPolicy policy_;
    std::unique_ptr<audio::AudioBackend> audio_;
    int audioMode_ = 0;
    bool audioActive_ = false;  // whether the backend was told that sound flows
    FILE* inputFile_ = nullptr;
    FILE* outputFile_ = nullptr;
    CallTable calls_;  // calls, registrations, routing and call numbers
    int nextRegistrationId_ = 1;
    int preferredFormat_ = IAXC_FORMAT_ALAW;
    int allowedFormats_ = IAXC_FORMAT_ALAW | IAXC_FORMAT_ULAW;
    int frameSamples_ = 160;
    std::string callerName_;
    std::string callerNumber_;
    media::Mixer mixer_;  // gains, the silence gate, sounds and levels
    int filters_ = 0;
    dsp::FilterChain filterChain_;  // the microphone's filters; the media clock uses it
    codec::Speex::Settings speexSettings_;
    std::vector<int16_t> micPending_;
    iax::Clock::time_point nextTick_{};
    bool batching_ = false;           // on the network thread, between poll and flush
    std::vector<Outgoing> outgoing_;  // this round's datagrams, sent together
    std::vector<uint8_t> receiveBuffer_ = std::vector<uint8_t>(kBatch * kSlot);
    long tickCount_ = 0;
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
    std::vector<iaxc_audio_device> deviceTable_;
    std::vector<std::string> deviceNames_;

    std::atomic<iaxc_event_callback_t> callback_{nullptr};
    EventQueue events_;
    std::atomic<bool> networkRunning_{false};
    std::thread networkThread_;  // started by initialize, joined by shutdown (lifeMutex_)
    std::atomic<bool> processingRunning_{false};
    std::thread processingThread_;  // guarded by lifeMutex_
    std::atomic<std::thread::id> processingId_{};
    std::mutex lifeMutex_;  // serialises starting and stopping the threads
};

}  // namespace vocari::engine
