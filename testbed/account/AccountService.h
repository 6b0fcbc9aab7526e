#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "UserStore.h"

namespace httplib {
class SSLServer;
}

namespace testbed {

// The account web service over HTTPS: the service side of the token login (hello →
// challenge, answer → ticket, command → new ticket and value) on "/tkphone.php", with
// a fault mode per step for tests.
class AccountService {
  public:
    enum class Fault {
        None,
        Garbage,          // a text that is no token at all
        BadDigest,        // a well-formed message whose digest does not hold
        WrongLength,      // a message one character too long, with a valid digest
        Empty,            // an empty body
        CloseConnection,  // the connection closes before the body is complete
        Slow,             // the right answer, after Options::slowDelay
        Padded,           // the right answer with a long third field (over 1024 bytes)
    };

    struct Options {
        std::string bindAddress = "127.0.0.1";
        uint16_t port = 0;  // 0: an ephemeral port
        std::string certFile;
        std::string keyFile;
        std::chrono::milliseconds slowDelay{1500};
    };

    AccountService(UserStore& users, Options options);
    ~AccountService();
    AccountService(const AccountService&) = delete;
    AccountService& operator=(const AccountService&) = delete;

    bool start();
    void stop();
    uint16_t port() const { return port_; }

    // Step 1 hello, 2 answer, 3 command (the login's balance and every later query).
    void setFault(int step, Fault fault);
    // One line per request: "hello", "answer <user>", "command <word> <user>", or
    // "rejected <why>".
    std::vector<std::string> log() const;

    // The reply to one "auth" token; public so the fuzzers and tests can drive it.
    std::string answer(const std::string& token, Fault* appliedFault);

  private:
    struct Session {
        std::string number;  // the user's number as the store has it
    };
    std::string respond(int step, std::string message, const std::string& second, Fault* applied);
    void note(std::string line);

    UserStore& users_;
    Options options_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    uint16_t port_ = 0;

    mutable std::mutex mutex_;                 // guards everything below
    std::map<int, Fault> faults_;              // by step
    std::vector<std::string> challenges_;      // outstanding challenges, oldest first
    std::map<std::string, Session> sessions_;  // by the ticket the client will send
    std::vector<std::string> log_;
};

}  // namespace testbed
