#include "AccountService.h"

#include <httplib.h>

#include <random>

#include "settings/BuildSettings.h"
#include "web/TokenPrimitives.h"

namespace testbed {

using namespace vocari::token;

namespace {

std::string randomHex(size_t length) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) text += kHex[generator() % 16];
    return text;
}

std::string sealed(std::string body) {
    body += md5Hex(strip(body));
    return body;
}

std::string paddedNumber(const std::string& number) {
    const std::string padded = "0000000000" + number;
    return padded.substr(padded.size() - 10);
}

}  // namespace

AccountService::AccountService(UserStore& users, Options options)
    : users_(users), options_(std::move(options)) {}

AccountService::~AccountService() { stop(); }

bool AccountService::start() {
    server_ =
        std::make_unique<httplib::SSLServer>(options_.certFile.c_str(), options_.keyFile.c_str());
    if (!server_->is_valid()) return false;
    server_->Post(
        "/tkphone.php", [this](const httplib::Request& request, httplib::Response& response) {
            // The token travels unescaped ("+", "/" and "=" included), so the body is read
            // as it stands rather than form-decoded.
            const std::string& body = request.body;
            const std::string token = body.rfind("auth=", 0) == 0 ? body.substr(5) : std::string();
            Fault fault = Fault::None;
            std::string text = answer(token, &fault);
            if (fault == Fault::Slow) std::this_thread::sleep_for(options_.slowDelay);
            if (fault == Fault::CloseConnection) {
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
    return true;
}

void AccountService::stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

void AccountService::setFault(int step, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_[step] = fault;
}

std::vector<std::string> AccountService::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void AccountService::note(std::string line) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
}

std::string AccountService::respond(int step, std::string message, const std::string& second,
                                    Fault* applied) {
    Fault fault;
    {
        std::lock_guard lock(mutex_);
        auto it = faults_.find(step);
        fault = it == faults_.end() ? Fault::None : it->second;
    }
    *applied = fault;
    switch (fault) {
        case Fault::Garbage:
            return "this is not a token!;" + second;
        case Fault::Empty:
            return {};
        case Fault::BadDigest:
            message.back() = message.back() == '0' ? '1' : '0';
            break;
        case Fault::WrongLength: {
            // One character too long for the fixed layouts; past the longest payload
            // for command responses.
            std::string body = message.substr(0, message.size() - 32);
            body.resize(step == 3 ? 144 - 32 : body.size() + 1, 'x');
            message = sealed(body);
            break;
        }
        default:
            break;
    }
    std::string text = wrapToken(message, std::time(nullptr)) + ";" + second;
    if (fault == Fault::Padded) text += ";" + std::string(1500, 'p');
    return text;
}

std::string AccountService::answer(const std::string& token, Fault* applied) {
    *applied = Fault::None;
    const std::string message(cString(unwrapToken(token)));
    const size_t n = message.size();
    if (n < 33 || !verifyDigest(message, message.substr(n - 32))) {
        note("rejected digest");
        return "error;";
    }
    const std::string tag = vocari::settings::clientTag();
    const std::string now = currentTimestamp(std::time(nullptr));

    if (message[0] == '0') {
        if (n != 79 || message.substr(15, 32) != tag) {
            note("rejected hello");
            return "error;";
        }
        const std::string challenge = randomHex(32);
        {
            std::lock_guard lock(mutex_);
            challenges_.push_back(challenge);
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
            sessions_[digestHalves(material)] = Session{user->number};
        }
        note("answer " + user->number);
        return respond(2, sealed("1" + material + now), "", applied);
    }

    if (message[0] == '2' && n >= 111) {
        const std::string ticket = message.substr(1, 64);
        const std::string command = message.substr(79, n - 32 - 79);
        Session session;
        const std::string next = randomHex(64);
        {
            std::lock_guard lock(mutex_);
            auto it = sessions_.find(ticket);
            if (it == sessions_.end()) {
                log_.push_back("rejected ticket");
                return "error;";
            }
            session = it->second;
            sessions_.erase(it);
            sessions_[next] = session;
        }
        note("command " + command + " " + session.number);
        if (command != "getCredits") return respond(3, sealed("2" + next + now), "", applied);
        return respond(3, sealed("2" + next + now), users_.balanceText(session.number), applied);
    }

    note("rejected type");
    return "error;";
}

}  // namespace testbed
