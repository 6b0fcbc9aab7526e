#include "telephony/AccountLink.h"

#include <thread>

#include "report/Report.h"
#include "report/ReportRedaction.h"
#include "settings/BuildSettings.h"

namespace vocari {

AccountLink::AccountLink(Wait wait)
    : wait_(wait ? std::move(wait)
                 : Wait([](auto duration) { std::this_thread::sleep_for(duration); })),
      codec_(settings::clientTag()) {}

void AccountLink::setCredentials(const std::string& userNumber, const std::string& secret) {
    addReportSecret(secret);  // reports quote service exchanges; secrets never leave
    std::lock_guard lock(stateMutex_);
    codec_.setCredentials(userNumber, secret);
}

std::string AccountLink::exchange(const std::string& token) {
    request_.clearFields();
    request_.addField("auth", token);
    if (!request_.post(kScript)) return {};
    std::string response;
    char buffer[1024];
    while (const size_t count = request_.read(buffer, sizeof buffer))
        response.append(buffer, count);
    return response;
}

bool AccountLink::ServiceLogin() {
    using namespace std::chrono_literals;
    std::lock_guard exchangeLock(exchangeMutex_);

    wait_(500ms);
    const bool opened = request_.open("https://" + settings::accountHost(), {}, {}, kUserAgent);
    {
        std::lock_guard lock(stateMutex_);
        connected_ = opened;
    }
    wait_(100ms);
    if (!opened) {
        reportMessage(VOCARI_POSITION("TKPhoneDll.cpp", 201), "m_isW3Connected = FALSE");
        return false;
    }

    std::string hello;
    {
        std::lock_guard lock(stateMutex_);
        hello = codec_.makeHelloToken();
    }
    std::string response = exchange(hello);
    wait_(100ms);
    std::string answer;
    std::string ignored;
    bool ok;
    {
        std::lock_guard lock(stateMutex_);
        ok = codec_.parseResponse(response, answer, ignored);
    }
    if (ok) addReportSecret(accountSecret());
    if (!ok) {
        reportMessage(VOCARI_POSITION("TKPhoneDll.cpp", 160),
                      "Error: Step#1 req='" + hello + "' res='" + response + "'");
        return false;
    }

    response = exchange(answer);
    wait_(100ms);
    {
        std::lock_guard lock(stateMutex_);
        ok = codec_.parseResponse(response, codec_.ticket(), ignored);
    }
    if (!ok) {
        reportMessage(VOCARI_POSITION("TKPhoneDll.cpp", 176),
                      "Error: Step#2 req='' res='" + response + "'");
        return false;
    }

    std::string command;
    {
        std::lock_guard lock(stateMutex_);
        command = codec_.makeCommandToken(codec_.ticket(), "getCredits");
    }
    response = exchange(command);
    std::string balance;
    {
        std::lock_guard lock(stateMutex_);
        ok = codec_.parseResponse(response, codec_.ticket(), balance);
        if (ok) balance_ = balance;
    }
    if (!ok) {
        reportMessage(VOCARI_POSITION("TKPhoneDll.cpp", 191),
                      "Error: Step#3 req='' res='" + response + "'");
        return false;
    }
    return true;
}

bool AccountLink::QueryBalance() {
    std::lock_guard exchangeLock(exchangeMutex_);
    std::string command;
    {
        std::lock_guard lock(stateMutex_);
        command = codec_.makeCommandToken(codec_.ticket(), "getCredits");
    }
    const std::string response = exchange(command);
    std::lock_guard lock(stateMutex_);
    std::string balance;
    if (!codec_.parseResponse(response, codec_.ticket(), balance)) return false;
    balance_ = balance;
    return true;
}

std::string AccountLink::accountSecret() const {
    std::lock_guard lock(stateMutex_);
    return codec_.accountSecret();
}

std::string AccountLink::ticket() const {
    std::lock_guard lock(stateMutex_);
    return codec_.ticket();
}

std::string AccountLink::balance() const {
    std::lock_guard lock(stateMutex_);
    return balance_;
}

bool AccountLink::connected() const {
    std::lock_guard lock(stateMutex_);
    return connected_;
}

std::string AccountLink::makeCommandToken(const std::string& command) const {
    std::lock_guard lock(stateMutex_);
    return codec_.makeCommandToken(codec_.ticket(), command);
}

}  // namespace vocari
