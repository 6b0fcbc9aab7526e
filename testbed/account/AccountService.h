#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AccountPages.h"
#include "UserStore.h"

namespace httplib {
class SSLServer;
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace testbed {

// The account web service over HTTPS: the service side of the token login (hello →
// challenge, answer → ticket, command → new ticket and value) on "/tkphone.php", with
// a fault mode per step for tests. A command token with one of the web words
// ("myAccount", "myPayment", "myBilling", "myPriceList") opens the account's web pages
// instead: it must carry a current ticket and a fresh time stamp, and it starts a web
// session (a cookie) for the links and the top-up form of those pages. A plain http
// help site on another host ("localhost") stands for the sites the pages link to.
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
        uint16_t helpPort = 0;  // the help site's; 0: an ephemeral port
        // How far a web command's time stamp may lie from the service's clock.
        std::chrono::seconds tokenLifetime{300};
        // How long a web session lasts after its last page.
        std::chrono::seconds sessionLifetime{900};
    };

    AccountService(UserStore& users, Options options);
    ~AccountService();
    AccountService(const AccountService&) = delete;
    AccountService& operator=(const AccountService&) = delete;

    bool start();
    void stop();
    uint16_t port() const { return port_; }
    uint16_t helpPort() const { return helpPort_; }

    // Step 1 hello, 2 answer, 3 command (the login's balance and every later query).
    void setFault(int step, Fault fault);
    // The fault for the next answer of the step only; the answers after it are sound
    // (or as setFault says).
    void setFaultOnce(int step, Fault fault);
    // One line per request: "hello", "answer <user>", "command <word> <user>",
    // "page <word> <user>", "topup <grosze> <user>", or "rejected <why>".
    std::vector<std::string> log() const;

    // The reply to one "auth" token; public so the fuzzers and tests can drive it.
    std::string answer(const std::string& token, Fault* appliedFault);

  private:
    struct Session {
        std::string number;  // the user's number as the store has it
    };
    struct WebSession {
        std::string number;
        std::string formToken;  // the top-up form's guard against forged posts
        std::chrono::steady_clock::time_point lastUsed;
    };
    std::string respond(int step, std::string message, const std::string& second, Fault* applied);
    void note(std::string line);
    // True when the token is a web command, which has then been answered (a page or a
    // refusal).
    bool serveWebCommand(const std::string& token, httplib::Response& response);
    void servePage(const httplib::Request& request, httplib::Response& response);
    void serveTopUp(const std::string& body, const httplib::Request& request,
                    httplib::Response& response);
    // The live web session of the request's cookie, renewed; false when there is none.
    bool findWebSession(const httplib::Request& request, WebSession& session);
    void refuse(httplib::Response& response, const std::string& why);
    void sendPage(httplib::Response& response, const std::string& html);
    pages::Context pageContext(const WebSession& session) const;
    bool startHelpSite();

    UserStore& users_;
    Options options_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    uint16_t port_ = 0;
    std::unique_ptr<httplib::Server> help_;
    std::thread helpThread_;
    uint16_t helpPort_ = 0;

    mutable std::mutex mutex_;                       // guards everything below
    std::map<int, Fault> faults_;                    // by step
    std::map<int, Fault> onceFaults_;                // by step; taken by the next answer
    std::vector<std::string> challenges_;            // outstanding challenges, oldest first
    std::map<std::string, Session> sessions_;        // by the ticket the client will send
    std::map<std::string, WebSession> webSessions_;  // by cookie
    std::vector<std::string> log_;
};

}  // namespace testbed
