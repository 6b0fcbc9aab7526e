#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CallTokens.h"
#include "DialPlan.h"
#include "Exchange.h"
#include "LossyLink.h"
#include "Registrar.h"
#include "UserStore.h"
#include "protocol/Session.h"

namespace testbed {

// The VoIP server of the local world: IAX2 registration with MD5 challenges against
// the users' derived secrets, call tokens required, and a small dial plan (DialPlan,
// the table `vocari-testbed --dial-plan` prints).
// It speaks as Asterisk's chan_iax2 does at its defaults: the end-of-indication
// CONTROL (-1) after ANSWER, SRCUPDATE when a rung call is connected, PONG with the
// receiver report, a POKE before the REGACK, call tokens that expire after 10 s with
// a bare REGREJ/REJECT from call number 1 for a stale one, elements the client need
// not know (FORMAT2, CAPABILITY2, CODEC_PREFS...), UNSUPPORT for commands it does
// not know, INVAL ending a call, and a first retransmission after 2 s.
// An answered call is billed to the caller when it ends. Loss and delay can be
// injected for tests. Public methods may be called from any thread.
class IaxServer {
  public:
    struct Options {
        std::string bindAddress = "127.0.0.1";
        uint16_t port = 0;  // 0: ephemeral
        int ringMs = 2000;
        double lossPercent = 0;  // of datagrams in each direction
        int jitterMs = 0;        // each datagram sent is held back 0..jitterMs
        int minRefresh = 60;     // registration periods granted, seconds
        int maxRefresh = 60;
        int busyHangupMs = 5000;
        int pingMs = 21000;       // PING to each call while it lasts
        double retryScale = 1.0;  // shrinks the retransmission intervals in tests
        // How often an encrypted call with key rotation changes our key; 0: at random
        // between 120 and 300 s, as Asterisk does.
        int keyRotateMs = 0;
        DialPlan dialPlan = DialPlan::standard();
    };

    // Which side ended a call.
    enum class EndedBy {
        Nobody,   // it goes on
        Client,   // the engine's side: HANGUP, REJECT or a refused transfer
        Server,   // the dial plan, a hang-up from here
        Timeout,  // the peer stopped acknowledging
        Inval,    // the peer said it had no such call
    };

    struct CallRecord {
        std::string caller;  // the USERNAME that authenticated
        std::string called;
        uint32_t format = 0;
        bool answered = false;
        // When, on the server's clock, which is the one that bills the call.
        std::optional<vocari::iax::Clock::time_point> answeredAt;
        bool ended = false;
        EndedBy endedBy = EndedBy::Nobody;
        int billedSeconds = 0;
        std::string digits;  // DTMF received, in order
        int voiceFramesIn = 0;
        int voiceFramesOut = 0;
        size_t lastVoiceBytes = 0;       // payload size of the last voice frame received
        std::vector<std::string> texts;  // TEXT frames received
        std::vector<std::string> urls;   // HTML (URL) frames received
        int earlyFramesOut = 0;          // voice sent before the answer
        int datagramsIn = 0;             // everything of this call, both ways
        int datagramsOut = 0;
        int vnaksIn = 0;
        int vnaksOut = 0;
        bool encrypted = false;  // AES-128 agreed and the client's answer decrypted
        int undecryptable = 0;   // datagrams of the call's that no key opened (dropped)
        int keyRotations = 0;    // RTKEYs we sent
    };

    IaxServer(UserStore& users, Options options);
    ~IaxServer();
    IaxServer(const IaxServer&) = delete;
    IaxServer& operator=(const IaxServer&) = delete;

    // Binds and starts the server thread. false when the address cannot be bound.
    bool start();
    // Stops the thread and forgets every registration and call, as a restart would.
    void stop();
    uint16_t port() const { return port_; }

    // Observations for tests and the demo.
    std::vector<std::string> log() const;
    std::vector<CallRecord> calls() const;
    bool isRegistered(const std::string& number) const;
    // Where a registered user is reached.
    std::optional<vocari::iax::Endpoint> addressOf(const std::string& number) const;
    // Where the last NEW came from.
    std::optional<vocari::iax::Endpoint> lastCaller() const;
    // Datagrams that matched no call or exchange (a call's frames from an address
    // other than the one it began from among them), dropped unanswered.
    int unmatchedFrames() const;
    // Hangs up every call from the server side.
    void hangupAll();
    // Calls a registered user from `callerNumber`; the call answers the server's
    // echo once the user answers. false when the user is not registered.
    bool callUser(const std::string& number, const std::string& callerNumber);
    void setLossPercent(double percent);
    void setJitterMs(int jitterMs);
    // While set, every registration request is refused, as for a peer taken out of
    // the server's configuration.
    void setRegistrationsRefused(bool refused);

  private:
    void run();
    void receive(const vocari::iax::Bytes& data, const vocari::iax::Endpoint& from,
                 vocari::iax::Clock::time_point now);
    void onNewExchange(const vocari::iax::FullFrame& frame, const vocari::iax::Endpoint& from,
                       vocari::iax::Clock::time_point now);
    void onPeerFrame(Exchange& exchange, const vocari::iax::FullFrame& frame,
                     vocari::iax::Clock::time_point now);
    void onPokeFrame(PokeExchange& poke, const vocari::iax::FullFrame& frame,
                     vocari::iax::Clock::time_point now);
    void onRegistrationFrame(RegistrationExchange& registration,
                             const vocari::iax::FullFrame& frame,
                             vocari::iax::Clock::time_point now);
    void onCallFrame(CallLeg& call, const vocari::iax::FullFrame& frame,
                     vocari::iax::Clock::time_point now);
    // Commands any exchange may get; false for one this does not handle.
    bool onCommonCommand(Exchange& exchange, const vocari::iax::FullFrame& frame,
                         vocari::iax::Clock::time_point now);
    void onRegistration(RegistrationExchange& registration, const vocari::iax::FullFrame& frame,
                        vocari::iax::Clock::time_point now);
    void onOutboundProgress(CallLeg& call, const vocari::iax::FullFrame& frame,
                            vocari::iax::Clock::time_point now);
    void onCallSetup(CallLeg& call, const vocari::iax::FullFrame& frame,
                     vocari::iax::Clock::time_point now);
    void routeCall(CallLeg& call, vocari::iax::Clock::time_point now);
    void answer(CallLeg& call, vocari::iax::Clock::time_point now);
    void echo(CallLeg& call, uint32_t timestamp, const vocari::iax::Bytes& payload,
              vocari::iax::Clock::time_point now);
    void sendVoice(CallLeg& call, uint32_t timestamp, const vocari::iax::Bytes& payload,
                   vocari::iax::Clock::time_point now);
    // A new key for what we send on an encrypted call, announced under the old one.
    void rotateKey(CallLeg& call, vocari::iax::Clock::time_point now);
    // The clear datagram of an encrypted call's, nullopt when it is not one (or does
    // not decrypt: then counted and to be dropped, `dropped` set).
    std::optional<vocari::iax::Bytes> openEncrypted(const vocari::iax::Bytes& data,
                                                    const vocari::iax::Endpoint& from,
                                                    bool& dropped);
    // The call a datagram belongs to, found by its clear call numbers.
    CallLeg* legOf(const vocari::iax::Bytes& data, const vocari::iax::Endpoint& peer, bool in);
    void sendEarlyMedia(CallLeg& call, vocari::iax::Clock::time_point now);
    void poke(const vocari::iax::Endpoint& to, vocari::iax::Clock::time_point now);
    vocari::iax::RetryPolicy policy() const;
    void endCall(CallLeg& call, EndedBy by, vocari::iax::Clock::time_point now);
    void hangup(CallLeg& call, uint8_t causeCode, const std::string& cause,
                vocari::iax::Clock::time_point now);
    void service(vocari::iax::Clock::time_point now);
    void sendRaw(const vocari::iax::Endpoint& to, const vocari::iax::Bytes& data);
    // Counts a datagram of a call's for its record.
    void count(const vocari::iax::Bytes& data, const vocari::iax::Endpoint& peer, bool in);
    // The call an exchange is, if it is one.
    static CallLeg* callOf(Exchange* exchange);
    void note(const std::string& line);
    void dropUnmatched(uint16_t sourceCall, const vocari::iax::Endpoint& from);
    std::string challenge();
    uint16_t allocateCall();

    UserStore& users_;
    Options options_;
    CallTokens tokens_;
    int fd_ = -1;  // set by start, closed by stop (lifeMutex_)
    std::atomic<uint16_t> port_{0};
    std::atomic<bool> running_{false};
    std::thread thread_;    // lifeMutex_
    std::mutex lifeMutex_;  // serialises start and stop

    mutable std::mutex mutex_;                                 // guards everything below
    std::map<uint16_t, std::unique_ptr<Exchange>> exchanges_;  // by our call number
    Registrar registrar_;
    LossyLink link_;
    std::vector<CallRecord> calls_;
    std::vector<std::string> log_;
    std::optional<vocari::iax::Endpoint> lastCaller_;
    std::mt19937 random_{std::random_device{}()};  // challenges
    uint16_t nextCall_ = 2;
    bool registrationsRefused_ = false;
    int unmatchedFrames_ = 0;
    std::set<std::pair<std::string, uint16_t>> unmatchedFrom_;  // logged once each
    vocari::iax::SendFn send_;
};

const char* toString(IaxServer::EndedBy by);
// For test failures.
inline std::ostream& operator<<(std::ostream& out, IaxServer::EndedBy by) {
    return out << toString(by);
}

}  // namespace testbed
