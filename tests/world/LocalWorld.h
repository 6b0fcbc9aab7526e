#pragma once

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "UserStore.h"
#include "account/AccountService.h"
#include "iax/IaxServer.h"
#include "support/TestSupport.h"

namespace vocari::test {

// The local account service and IAX2 server on ephemeral loopback ports, with the
// program pointed at them and at the real engine module. Construct it before any
// telephony thread runs: it sets the environment.
class LocalWorld {
  public:
    // k1..k4 of the users: "ABCD" then a zero byte, and "WXYZ" in full.
    static constexpr uint32_t kFirstKeys[4] = {0x41424344, 0, 0, 0};
    static constexpr uint32_t kSecondKeys[4] = {0x5758595A, 0x31323334, 0, 0};

    explicit LocalWorld(int ringMs = 300) {
        users_.add(
            {"200", {kFirstKeys[0], kFirstKeys[1], kFirstKeys[2], kFirstKeys[3]}, 1000, 60, ""});
        users_.add(
            {"300", {kSecondKeys[0], kSecondKeys[1], kSecondKeys[2], kSecondKeys[3]}, 500, 60, ""});
        account_ = std::make_unique<testbed::AccountService>(
            users_, testbed::AccountService::Options{.certFile = certPath("server.pem"),
                                                     .keyFile = certPath("server.key")});
        if (!account_->start()) throw std::runtime_error("account service did not start");
        testbed::IaxServer::Options iaxOptions;
        iaxOptions.ringMs = ringMs;
        iax_ = std::make_unique<testbed::IaxServer>(users_, iaxOptions);
        if (!iax_->start()) throw std::runtime_error("IAX2 server did not start");

        ::setenv("VOCARI_ENGINE", (std::string(VOCARI_BIN_DIR) + "/libvocari.so").c_str(), 1);
        ::setenv("VOCARI_ACCOUNT_HOST", ("127.0.0.1:" + std::to_string(account_->port())).c_str(),
                 1);
        ::setenv("VOCARI_VOIP_HOST", ("127.0.0.1:" + std::to_string(iax_->port())).c_str(), 1);
        ::setenv("VOCARI_CA_FILE", certPath("ca.pem").c_str(), 1);
    }

    testbed::UserStore& users() { return users_; }
    testbed::IaxServer& iax() { return *iax_; }
    testbed::AccountService& account() { return *account_; }

  private:
    testbed::UserStore users_;
    std::unique_ptr<testbed::AccountService> account_;
    std::unique_ptr<testbed::IaxServer> iax_;
};

}  // namespace vocari::test
