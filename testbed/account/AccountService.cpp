/*
 * Runs the local account service: an HTTPS server at /tkphone.php and a plain-HTTP help site, each
 * listening on its own thread over a shared UserStore. A POST body starting with "auth=" carries a
 * token for answer's three-step exchange. In that exchange a hello gets a random challenge, and
 * the answer proves md5 of challenge plus account secret and opens a session. Each command then
 * swaps the session's ticket for a new one. serveWebCommand intercepts command tokens that name a
 * web page and turns them into a cookie session, which then serves GET pages and the top-up form
 * POST. mutex_ guards the sessions, challenges, faults and log; respond applies any fault a test
 * has set for a step.
 */
#include "AccountService.h"

#include <httplib.h>

#include <cstdlib>
#include <ctime>
#include <random>

#include "settings/BuildSettings.h"
#include "web/FormEncoding.h"
#include "web/TokenPrimitives.h"

namespace testbed {

using namespace vocari::token;

namespace {

// Each thread seeds its own generator once from random_device; every character is generator() % 16
// looked up in kHex.
std::string randomHex(size_t length) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) text += kHex[generator() % 16];
    return text;
}

// Appends md5Hex of strip(body), the 32 hex characters that the parsers split off as a message's
// last 32 characters.
std::string sealed(std::string body) {
    body += md5Hex(strip(body));
    return body;
}

// Left-pads with zeros to ten characters: "123" gives "0000000123". A longer number keeps only its
// last ten characters.
std::string paddedNumber(const std::string& number) {
    const std::string padded = "0000000000" + number;
    return padded.substr(padded.size() - 10);
}

// The same four words that pages::page serves.
bool isWebWord(const std::string& word) {
    return word == "myAccount" || word == "myPayment" || word == "myBilling" ||
           word == "myPriceList";
}

// Seconds since the epoch of a local time stamp "%Y%m%d%H%M%S", or -1.
std::time_t parseTimestamp(const std::string& text) {
    // Anything other than exactly 14 digits is rejected before strptime; tm_isdst = -1 lets mktime
    // work out daylight saving for the local time.
    if (text.size() != 14 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    std::tm local{};
    if (!strptime(text.c_str(), "%Y%m%d%H%M%S", &local)) return -1;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// One field of a form body ("a=1&b=2"), decoded; empty when absent.
std::string formField(const std::string& body, const std::string& name) {
    // Splits on '&' and returns the first pair whose raw name matches. A pair without '=' is
    // skipped, and the <= bound also examines the empty piece after a trailing '&'. Only the value
    // is percent-decoded.
    size_t start = 0;
    while (start <= body.size()) {
        const size_t end = std::min(body.find('&', start), body.size());
        const std::string pair = body.substr(start, end - start);
        const size_t equals = pair.find('=');
        if (equals != std::string::npos && pair.substr(0, equals) == name)
            return vocari::percentDecode(pair.substr(equals + 1));
        start = end + 1;
    }
    return {};
}

// Splits on ';', drops leading spaces, and returns the value after the first "name=" prefix:
// "vocari_web=abc; x=1" gives "abc".
std::string cookieValue(const std::string& header, const std::string& name) {
    size_t start = 0;
    while (start < header.size()) {
        const size_t end = std::min(header.find(';', start), header.size());
        std::string pair = header.substr(start, end - start);
        pair.erase(0, pair.find_first_not_of(' '));
        if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
        start = end + 1;
    }
    return {};
}

constexpr char kCookie[] = "vocari_web";

}  // namespace

// Keeps a reference to the store, which must outlive the service.
AccountService::AccountService(UserStore& users, Options options)
    : users_(users), options_(std::move(options)) {}

AccountService::~AccountService() { stop(); }

// Returns false when the certificate or key does not load, the port cannot be bound, or the help
// site fails. Whatever did start is torn down by stop() or the destructor.
bool AccountService::start() {
    server_ =
        std::make_unique<httplib::SSLServer>(options_.certFile.c_str(), options_.keyFile.c_str());
    if (!server_->is_valid()) return false;
    // Web servers answer a kept-alive connection without Nagle's delay (nginx's
    // tcp_nodelay, Apache's default); with it, an answer written in two parts waits for
    // the client's delayed acknowledgement.
    server_->set_tcp_nodelay(true);
    server_->Post("/tkphone.php",
                  [this](const httplib::Request& request, httplib::Response& response) {
                      // The token travels unescaped ("+", "/" and "=" included), so the body is
                      // read as it stands rather than form-decoded.
                      const std::string& body = request.body;
                      // A body without the token prefix is taken as a top-up form post.
                      if (body.rfind("auth=", 0) != 0) return serveTopUp(body, request, response);
                      const std::string token = body.substr(5);
                      // Page commands are answered before the token exchange, so they do not
                      // rotate the ticket.
                      if (serveWebCommand(token, response)) return;
                      Fault fault = Fault::None;
                      std::string text = answer(token, &fault);
                      if (fault == Fault::Slow) std::this_thread::sleep_for(options_.slowDelay);
                      if (fault == Fault::CloseConnection) {
                          // Declares a length 100 bytes longer than the text but writes only its
                          // first half before ending. For example, a 200-character answer
                          // announces 300 bytes and sends 100, so the client sees a body cut
                          // short.
                          response.set_content_provider(
                              text.size() + 100, "text/plain",
                              [text](size_t offset, size_t, httplib::DataSink& sink) {
                                  if (offset == 0) sink.write(text.data(), text.size() / 2);
                                  return false;  // ends the connection with the body unfinished
                              });
                          return;
                      }
                      response.set_content(text, "text/plain");
                  });
    server_->Get("/tkphone.php",
                 [this](const httplib::Request& request, httplib::Response& response) {
                     servePage(request, response);
                 });
    // Port 0 asks for any free port and gets its number back; a fixed port gives a bool, mapped
    // here to the port or -1.
    const int port =
        options_.port == 0
            ? server_->bind_to_any_port(options_.bindAddress)
            : (server_->bind_to_port(options_.bindAddress, options_.port) ? options_.port : -1);
    if (port <= 0) return false;
    port_ = static_cast<uint16_t>(port);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop() that comes before the listening loop runs would be lost and the join
    // would hang, so start() returns only once the loop is up.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The help site starts only now, because its back link needs port_.
    return startHelpSite();
}

bool AccountService::startHelpSite() {
    help_ = std::make_unique<httplib::Server>();
    help_->set_tcp_nodelay(true);
    // The back link names the bind address and the HTTPS port, while the help link in pageContext
    // names localhost and the help port.
    const std::string back = "https://" + options_.bindAddress + ":" + std::to_string(port_) +
                             "/tkphone.php?page=myAccount";
    help_->Get("/pomoc", [back](const httplib::Request&, httplib::Response& response) {
        response.set_content(pages::helpPage(back), "text/html; charset=utf-8");
    });
    const int port =
        options_.helpPort == 0
            ? help_->bind_to_any_port(options_.bindAddress)
            : (help_->bind_to_port(options_.bindAddress, options_.helpPort) ? options_.helpPort
                                                                            : -1);
    if (port <= 0) return false;
    helpPort_ = static_cast<uint16_t>(port);
    // Waits for the listening loop for the same reason as start().
    helpThread_ = std::thread([this] { help_->listen_after_bind(); });
    while (!help_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

// Each step is guarded, so calling this again, or before start(), finds nothing to stop or join.
void AccountService::stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
    if (help_) help_->stop();
    if (helpThread_.joinable()) helpThread_.join();
    help_.reset();
}

// Logs the internal reason, but the page shows only a generic message with no account data.
void AccountService::refuse(httplib::Response& response, const std::string& why) {
    note("rejected " + why);
    response.status = 403;
    sendPage(response, pages::refused("Sesja wygasła albo jest nieważna. Otwórz stronę konta "
                                      "ponownie z programu."));
}

void AccountService::sendPage(httplib::Response& response, const std::string& html) {
    // The pages carry the account's data and a form guard: never kept by a cache, never
    // framed, and posting only back to the service.
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                        "frame-ancestors 'none'");
    response.set_content(html, "text/html; charset=utf-8");
}

// An unknown number leaves a default User with an empty number and zero balance. Calls and
// payments still come from the store for that number.
pages::Context AccountService::pageContext(const WebSession& session) const {
    pages::Context context;
    if (auto user = users_.find(session.number)) context.user = *user;
    context.calls = users_.billedCalls(session.number);
    context.payments = users_.payments(session.number);
    context.helpUrl = "http://localhost:" + std::to_string(helpPort_) + "/pomoc";
    context.formToken = session.formToken;
    return context;
}

// Returns false, leaving the token to answer, unless it is a type '2' message naming a web word.
// From then on it always answers with either a page or a refusal. The layout is: 1..64 ticket,
// 65..78 time stamp, 79 up to the last 32 the word, then the digest. With n of 111 the word would
// be empty and isWebWord fails.
bool AccountService::serveWebCommand(const std::string& token, httplib::Response& response) {
    const std::string message(cString(unwrapToken(token)));
    const size_t n = message.size();
    if (n < 111 || message[0] != '2' || !isWebWord(message.substr(79, n - 32 - 79))) return false;
    const std::string word = message.substr(79, n - 32 - 79);
    if (!verifyDigest(message, message.substr(n - 32))) {
        refuse(response, "digest");
        return true;
    }
    // A page token is not answered with a new ticket, so it leaves the ticket as it is;
    // its time stamp keeps a token seen on the way from being used again later.
    const std::time_t stamped = parseTimestamp(message.substr(65, 14));
    // The stamp may be off in either direction by at most tokenLifetime seconds; with a lifetime
    // of 300, a stamp 400 seconds old or 400 seconds ahead is refused.
    if (stamped < 0 || std::llabs(static_cast<long long>(std::time(nullptr) - stamped)) >
                           options_.tokenLifetime.count()) {
        refuse(response, "stale " + word);
        return true;
    }
    const std::string cookie = randomHex(32);
    WebSession web;
    {
        std::lock_guard lock(mutex_);
        // The ticket is only looked up, not erased or replaced as a command would do.
        auto it = sessions_.find(message.substr(1, 64));
        if (it != sessions_.end()) {
            const auto now = std::chrono::steady_clock::now();
            // Expired cookie sessions are purged only here, when a new one is made; findWebSession
            // merely refuses them.
            std::erase_if(webSessions_, [&](const auto& entry) {
                return now - entry.second.lastUsed > options_.sessionLifetime;
            });
            // Each web session gets its own form guard, which the payment form carries and
            // serveTopUp compares.
            web = WebSession{it->second.number, randomHex(32), now};
            webSessions_[cookie] = web;
        }
    }
    // An empty number means the ticket matched no session.
    if (web.number.empty()) {
        refuse(response, "ticket " + word);
        return true;
    }
    note("page " + word + " " + web.number);
    // No Max-Age or Expires is set, so the browser keeps the cookie for its own session; the
    // server side expires it through lastUsed.
    response.set_header("Set-Cookie", std::string(kCookie) + "=" + cookie +
                                          "; Path=/; Secure; HttpOnly; SameSite=Lax");
    sendPage(response, pages::page(word, pageContext(web)));
    return true;
}

// An empty cookie is refused before the map is consulted. A hit refreshes lastUsed, so the
// lifetime counts from the last use rather than from creation. The session is copied out while the
// lock is held.
bool AccountService::findWebSession(const httplib::Request& request, WebSession& session) {
    const std::string cookie = cookieValue(request.get_header_value("Cookie"), kCookie);
    std::lock_guard lock(mutex_);
    auto it = webSessions_.find(cookie);
    const auto now = std::chrono::steady_clock::now();
    if (cookie.empty() || it == webSessions_.end() ||
        now - it->second.lastUsed > options_.sessionLifetime)
        return false;
    it->second.lastUsed = now;
    session = it->second;
    return true;
}

void AccountService::servePage(const httplib::Request& request, httplib::Response& response) {
    const std::string word = request.get_param_value("page");
    WebSession web;
    if (!isWebWord(word) || !findWebSession(request, web)) return refuse(response, "session");
    note("page " + word + " " + web.number);
    sendPage(response, pages::page(word, pageContext(web)));
}

// Three checks must all pass: the page field, a live cookie session, and a guard equal to that
// session's form token. A typed "other" amount wins over the radio choice, whose whole-PLN value
// "20" parses to 2000. The bounds 100 to 100000 grosze are 1.00 to 1000.00 PLN, and parseAmount's
// -1 falls below them.
void AccountService::serveTopUp(const std::string& body, const httplib::Request& request,
                                httplib::Response& response) {
    WebSession web;
    if (formField(body, "page") != "myPayment" || !findWebSession(request, web) ||
        formField(body, "guard") != web.formToken)
        return refuse(response, "top-up");
    const std::string other = formField(body, "other");
    const int64_t cents = pages::parseAmount(other.empty() ? formField(body, "amount") : other);
    if (cents < 100 || cents > 100000) {
        sendPage(response,
                 pages::topUpRefused(pageContext(web), "Podaj kwotę od 1.00 do 1000.00 PLN."));
        return;
    }
    users_.topUp(web.number, cents);
    note("topup " + std::to_string(cents) + " " + web.number);
    // The context is built after topUp, so the page shows the raised balance.
    sendPage(response, pages::topUpDone(pageContext(web), cents));
}

// Stays in force for every reply of that step until replaced.
void AccountService::setFault(int step, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_[step] = fault;
}

// Takes precedence over setFault for the next reply of that step only; respond erases it once
// used.
void AccountService::setFaultOnce(int step, Fault fault) {
    std::lock_guard lock(mutex_);
    onceFaults_[step] = fault;
}

std::vector<std::string> AccountService::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void AccountService::note(std::string line) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
}

// Steps are 1 for the hello reply, 2 for the login answer and 3 for command replies. Garbage and
// Empty return without wrapping a token; the other faults still produce a wrapped token followed
// by ";" and second.
std::string AccountService::respond(int step, std::string message, const std::string& second,
                                    Fault* applied) {
    Fault fault;
    {
        std::lock_guard lock(mutex_);
        auto it = faults_.find(step);
        fault = it == faults_.end() ? Fault::None : it->second;
        if (auto once = onceFaults_.find(step); once != onceFaults_.end()) {
            fault = once->second;
            onceFaults_.erase(once);
        }
    }
    *applied = fault;
    switch (fault) {
        case Fault::Garbage:
            return "this is not a token!;" + second;
        case Fault::Empty:
            return {};
        case Fault::BadDigest:
            // Flips the digest's last character to '0', or to '1' if it already was '0', so the
            // digest always differs.
            message.back() = message.back() == '0' ? '1' : '0';
            break;
        case Fault::WrongLength: {
            // One character too long for the fixed layouts; past the longest payload
            // for command responses.
            std::string body = message.substr(0, message.size() - 32);
            // Reseals after resizing, so the digest stays valid and only the length is wrong: step
            // 3 bodies become 112 characters (144 with the digest), and the others grow by one
            // 'x'.
            body.resize(step == 3 ? 144 - 32 : body.size() + 1, 'x');
            message = sealed(body);
            break;
        }
        default:
            break;
    }
    std::string text = wrapToken(message, std::time(nullptr)) + ";" + second;
    // Adds a third field of 1500 'p' characters after the second field.
    if (fault == Fault::Padded) text += ";" + std::string(1500, 'p');
    return text;
}

std::string AccountService::answer(const std::string& token, Fault* applied) {
    *applied = Fault::None;
    const std::string message(cString(unwrapToken(token)));
    const size_t n = message.size();
    // Needs at least one character before the 32-character digest. Every rejection below is logged
    // and answered with the bare "error;".
    if (n < 33 || !verifyDigest(message, message.substr(n - 32))) {
        note("rejected digest");
        return "error;";
    }
    const std::string tag = vocari::settings::clientTag();
    const std::string now = currentTimestamp(std::time(nullptr));

    if (message[0] == '0') {
        // A hello must be exactly 79 characters with the client tag at 15..46.
        if (n != 79 || message.substr(15, 32) != tag) {
            note("rejected hello");
            return "error;";
        }
        const std::string challenge = randomHex(32);
        {
            std::lock_guard lock(mutex_);
            challenges_.push_back(challenge);
            // At most 256 challenges wait at once; the oldest is dropped first, and a match below
            // consumes its challenge.
            if (challenges_.size() > 256) challenges_.erase(challenges_.begin());
        }
        note("hello");
        // A 32-byte challenge wraps to the 76 characters the response layout has room for.
        return respond(1, sealed("0" + wrapToken(challenge, std::time(nullptr))), "", applied);
    }

    if (message[0] == '1') {
        if (n != 121 || message.substr(15, 32) != tag) {
            note("rejected answer");
            return "error;";
        }
        // In a login answer, 47..78 hold md5 of challenge plus secret and 79..88 the zero-filled
        // number, out of 121 characters.
        const std::string derived = message.substr(47, 32);
        const std::string number = message.substr(79, 10);
        // The store keeps numbers as the messenger writes them, without the zero fill.
        const size_t firstDigit = number.find_first_not_of('0');
        std::optional<UserStore::User> user =
            users_.find(firstDigit == std::string::npos ? "0" : number.substr(firstDigit));
        if (!user) user = users_.find(number);
        if (!user || paddedNumber(user->number) != number) {
            note("rejected user " + number);
            return "error;";
        }
        const std::string secret = UserStore::accountSecret(user->keys);
        bool matched = false;
        {
            std::lock_guard lock(mutex_);
            for (auto it = challenges_.begin(); it != challenges_.end(); ++it) {
                // The answer does not say which challenge it used, so every waiting challenge is
                // tried in turn.
                if (md5Hex(*it + secret) == derived) {
                    challenges_.erase(it);
                    matched = true;
                    break;
                }
            }
        }
        if (!matched) {
            note("rejected secret " + user->number);
            return "error;";
        }
        users_.setDerivedSecret(user->number, derived);
        const std::string material = randomHex(64);
        {
            std::lock_guard lock(mutex_);
            // The session is keyed by digestHalves of the material sent back, and later commands
            // present that key as their ticket.
            sessions_[digestHalves(material)] = Session{user->number};
        }
        note("answer " + user->number);
        return respond(2, sealed("1" + material + now), "", applied);
    }

    // Each command retires its ticket and registers the next one, here the 64 random characters
    // themselves, so a ticket works once only.
    if (message[0] == '2' && n >= 111) {
        const std::string ticket = message.substr(1, 64);
        const std::string command = message.substr(79, n - 32 - 79);
        Session session;
        const std::string next = randomHex(64);
        {
            std::lock_guard lock(mutex_);
            auto it = sessions_.find(ticket);
            if (it == sessions_.end()) {
                // Written directly because mutex_ is already held and note() would lock it again.
                log_.push_back("rejected ticket");
                return "error;";
            }
            session = it->second;
            sessions_.erase(it);
            sessions_[next] = session;
        }
        note("command " + command + " " + session.number);
        // Only getCredits gets the balance text as the second field; other commands get an empty
        // one.
        if (command != "getCredits") return respond(3, sealed("2" + next + now), "", applied);
        return respond(3, sealed("2" + next + now), users_.balanceText(session.number), applied);
    }

    note("rejected type");
    return "error;";
}

}  // namespace testbed
