#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "telephony/AccountGateway.h"

namespace vocari::test {

// An account service answered from the test: the login succeeds or fails as set, and
// each balance query runs `onQuery` (on the caller's thread) and then lowers the
// balance by one grosz so a test can tell queries apart. Any thread.
class ScriptedAccount final : public AccountGateway {
  public:
    struct Script {
        std::atomic<bool> loginSucceeds{true};
        std::atomic<int> logins{0};
        std::atomic<int> queries{0};
        std::function<void()> onQuery;  // set before the client runs
        std::function<void()> onLogin;  // set before the client runs

        std::string lastCredentials() const {
            std::lock_guard lock(mutex);
            return credentials;
        }
        mutable std::mutex mutex;  // guards credentials
        std::string credentials;   // "user/secret" of the last setCredentials
    };

    explicit ScriptedAccount(Script& script) : script_(script) {}

    void setCredentials(const std::string& userNumber, const std::string& secret) override {
        {
            std::lock_guard lock(script_.mutex);
            script_.credentials = userNumber + "/" + secret;
        }
        std::lock_guard lock(mutex_);
        user_ = userNumber;
        secret_ = secret;
    }
    bool ServiceLogin() override {
        ++script_.logins;
        if (script_.onLogin) script_.onLogin();
        if (!script_.loginSucceeds) return false;
        std::lock_guard lock(mutex_);
        secret_ = "derived-" + user_;
        balanceCents_ = 1000;
        return true;
    }
    bool QueryBalance() override {
        ++script_.queries;
        if (script_.onQuery) script_.onQuery();
        std::lock_guard lock(mutex_);
        --balanceCents_;
        return true;
    }
    std::string accountSecret() const override {
        std::lock_guard lock(mutex_);
        return secret_;
    }
    std::string balance() const override {
        std::lock_guard lock(mutex_);
        if (balanceCents_ < 0) return "-1";
        return std::to_string(balanceCents_ / 100) + "." + std::to_string(balanceCents_ / 10 % 10) +
               std::to_string(balanceCents_ % 10);
    }
    std::string makeCommandToken(const std::string& command) const override {
        std::lock_guard lock(mutex_);
        return "token(" + command + "," + user_ + ")";
    }

  private:
    Script& script_;
    mutable std::mutex mutex_;  // guards the fields below
    std::string user_, secret_;
    long balanceCents_ = -1;
};

}  // namespace vocari::test
