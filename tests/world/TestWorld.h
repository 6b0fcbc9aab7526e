#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "UserStore.h"
#include "account/AccountService.h"
#include "iax/IaxServer.h"
#include "report/ReportServer.h"

namespace vocari::test {

// The world the whole program runs against outside unit tests: the account service,
// the IAX2 server and the report server on loopback, with the demo users
// (testbed/data/demo-users.txt), and the environment that points the program at them.
// The end-to-end tests, the start-up benchmark and the demo (vocari-test-world) all
// build it here, so they cannot drift apart. Construct it before the program's
// threads run; the environment is the caller's to set.
class TestWorld {
  public:
    struct Options {
        int ringMs = 500;         // how long the IAX2 server lets a call ring
        int refreshSeconds = 60;  // the registration period the IAX2 server grants
        int busyHangupMs = 5000;  // how long the IAX2 server holds a busy line before it hangs up
        // 0: an ephemeral port; the demo asks for fixed ones.
        uint16_t accountPort = 0, iaxPort = 0, reportPort = 0;
    };
    static constexpr const char* kDemoUser = "12345";
    static constexpr uint32_t kDemoKeys[4] = {287454020, 1432778632, 556942164, 1702266776};

    // Throws std::runtime_error when the users cannot be read or a server cannot start.
    explicit TestWorld(Options options);
    TestWorld() : TestWorld(Options{}) {}
    TestWorld(const TestWorld&) = delete;
    TestWorld& operator=(const TestWorld&) = delete;

    // Name and value of each variable the program reads to find this world.
    std::vector<std::pair<std::string, std::string>> environment() const;
    // The demo user's command line after the program's name: "/p1 0 0 12345 k1 k2 k3 k4".
    static std::vector<std::string> demoCommandLine();

    testbed::UserStore& users() { return users_; }
    testbed::AccountService& account() { return account_; }
    testbed::IaxServer& iax() { return iax_; }
    testbed::ReportServer& reports() { return reports_; }

  private:
    testbed::UserStore users_;
    testbed::AccountService account_;
    testbed::IaxServer iax_;
    testbed::ReportServer reports_;
};

}  // namespace vocari::test
