/*
 * These tests run the application start-up with recording telephony hooks in place of real
 * telephony, a random channel name for each app, and a private runtime folder. TelephonyLog turns
 * each hook call into a line of text, so a test can compare the order of start, relogin, stop and
 * engine steps. Arguments gives start-up a writable argv, like a real process's. Each test reacts
 * to mainWindowShown through a queued connection, makes its checks there, and rejects the window
 * so that InitInstance can return. MessageBoxAnswerer answers any boxes and keeps their texts.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/PhoneApp.h"
#include "app/QtMessageBoxes.h"
#include "faults/ErrorReporter.h"
#include "support/Eventually.h"
#include "support/ScriptedPeer.h"
#include "support/TestSupport.h"
#include "ui/main/CPhoneProp.h"
#include "ui/main/SharedColours.h"
#include "web/SocketHttpClient.h"
#include "world/MessageBoxAnswerer.h"

namespace vocari::app {
namespace {

// What start-up asked of telephony.
struct TelephonyLog {
    // Holds the hook calls in order, as "start:<user> <k1..k4>", "relogin:...", "stop" or "engine
    // after window".
    std::vector<std::string> calls;
    // These run right after the matching call is recorded, so a test can sample state at that
    // exact moment.
    std::function<void()> onStart, onRelogin;
    PhoneApp::Telephony hooks() {
        PhoneApp::Telephony t;
        // `what` is kept as a pointer, so it must be a string literal that outlives the hooks, as
        // both uses here are.
        auto record = [this](const char* what) {
            return [this, what](int user, uint32_t k1, uint32_t k2, uint32_t k3, uint32_t k4) {
                calls.push_back(std::string(what) + ":" + std::to_string(user) + " " +
                                std::to_string(k1) + " " + std::to_string(k2) + " " +
                                std::to_string(k3) + " " + std::to_string(k4));
            };
        };
        // For example, start(12345, 1, 2, 3, 4) is logged as "start:12345 1 2 3 4".
        t.start = [this, start = record("start")](int user, uint32_t k1, uint32_t k2, uint32_t k3,
                                                  uint32_t k4) {
            start(user, k1, k2, k3, k4);
            if (onStart) onStart();
        };
        t.relogin = [this, relogin = record("relogin")](int user, uint32_t k1, uint32_t k2,
                                                        uint32_t k3, uint32_t k4) {
            relogin(user, k1, k2, k3, k4);
            if (onRelogin) onRelogin();
        };
        t.stop = [this] { calls.push_back("stop"); };
        t.loadEngineAfterWindow = [this] { calls.push_back("engine after window"); };
        t.userNumber = [] { return std::string("0"); };
        return t;
    }
};

// Arguments in writable memory, as a process gets them.
struct Arguments {
    // "vocari" is placed first so argc and argv count the program name, as a real process's do.
    explicit Arguments(const std::vector<std::string>& words) {
        storage.push_back("vocari");
        storage.insert(storage.end(), words.begin(), words.end());
        // Pointers are taken only after every string is in place; growing storage later could move
        // the strings and leave these pointers dangling.
        for (std::string& s : storage) pointers.push_back(s.data());
        // The trailing null matches argv[argc] in a real process.
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(storage.size()); }
    // The memory is writable so start-up can overwrite the secret fields in place, which the test
    // checks afterwards.
    char** argv() { return pointers.data(); }
    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

TEST(PhoneAppTest, CommandLineDecidesWhetherTheWindowOpens) {
    struct Case {
        std::vector<std::string> words;
        bool accepted;
        const char* start;
        const char* number;
        const char* box = nullptr;  // the notice shown instead of the window, if any
    } cases[] = {
        {{"/P1", "0", "0", "12345", "1", "2", "3", "4"}, true, "start:12345 1 2 3 4", ""},
        {{"/p1", "255", "17", "42", "5", "6", "7", "8", "0221234567"},
         true,
         "start:42 5 6 7 8",
         "0221234567"},
        {{"/p1", "0", "0"}, false, "", ""},
        {{"/p2", "0", "0", "1", "1", "1", "1", "1", "x"}, false, "", ""},
        // The desktop's launcher: no arguments at all.
        {{}, false, "", "", kStartedWithoutMessengerText},
        {{""}, false, "", ""},
    };
    // A private runtime folder keeps this test's channel objects apart from any other run's.
    test::TempDir runtime;
    test::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path().string());
    // The program starts telephony before its application object exists; the outcome is
    // the same as when start-up does it all.
    for (const bool early : {false, true})
        for (Case& c : cases) {
            SCOPED_TRACE(c.words.empty() ? std::string("(none)") : c.words[0] + " ...");
            SCOPED_TRACE(early ? "started early" : "started by InitInstance");
            TelephonyLog log;
            PhoneApp::Options options;
            // A fresh random name makes each app the first copy on its own channel, so start-up
            // never hands its arguments to another app.
            options.channelName = "vocari-app-test-" + std::to_string(std::random_device{}());
            options.telephony = log.hooks();
            options.banner = false;
            PhoneApp app(std::move(options));

            bool shown = false;
            QString number;
            // Queued delivery makes the slot run from the event loop inside InitInstance after the
            // window is up; rejecting the modal window is what lets InitInstance return.
            QObject::connect(
                &app, &PhoneApp::mainWindowShown, &app,
                [&](ui::CPhoneProp* window) {
                    shown = window->isVisible() && window->isModal();
                    number = window->numberToDial();
                    window->reject();
                },
                Qt::QueuedConnection);
            test::MessageBoxAnswerer answerer({test::MessageBoxAnswerer::Answer::Ok});
            Arguments arguments(c.words);
            if (early) {
                ASSERT_TRUE(app.openInstanceChannel());
                // In this path telephony is started before InitInstance, using the same argv.
                app.startTelephonyEarly(arguments.argc(), arguments.argv());
                // The worker is on its way before the window exists, and only for a command
                // line that start-up accepts; its engine waits for the window.
                const std::vector<std::string> started{"engine after window", c.start};
                EXPECT_EQ(log.calls, c.accepted ? started : std::vector<std::string>{});
            }
            // InitInstance returns 0 both for a window that was closed and for a rejected command
            // line.
            EXPECT_EQ(app.InitInstance(arguments.argc(), arguments.argv()), 0);

            EXPECT_EQ(shown, c.accepted);
            EXPECT_EQ(answerer.texts(),
                      c.box ? QStringList{QString::fromUtf8(c.box)} : QStringList{});
            EXPECT_EQ(app.mainWindow(), nullptr);
            if (c.accepted) {
                std::vector<std::string> expected{c.start, "stop"};
                if (early) expected.insert(expected.begin(), "engine after window");
                EXPECT_EQ(log.calls, expected);
                EXPECT_EQ(number.toStdString(), c.number);
                // Fields 2 and 3 never reach the colours.
                EXPECT_EQ(ui::backgroundColour(), QColor(0xFF, 0xFF, 0xFF));
                EXPECT_EQ(ui::secondColour(), QColor(0xC0, 0xC0, 0xC0));
                // The account secret no longer shows in the process's arguments.
                for (int i = 5; i <= 8; ++i)
                    EXPECT_EQ(std::string(arguments.argv()[i]).find_first_of("0123456789"),
                              std::string::npos)
                        << arguments.argv()[i];
            } else {
                // A rejected line never reaches telephony, not even "stop".
                EXPECT_TRUE(log.calls.empty());
            }
        }
}

// Runs the start-up with stand-in telephony; `whileShown` runs once the main window is up.
void runApp(TelephonyLog& log, const std::function<void(PhoneApp&, ui::CPhoneProp*)>& whileShown,
            const std::vector<std::string>& words = {"/p1", "0", "0", "12345", "1", "2", "3",
                                                     "4"}) {
    PhoneApp::Options options;
    options.channelName = "vocari-app-test-" + std::to_string(std::random_device{}());
    options.telephony = log.hooks();
    options.banner = false;
    PhoneApp app(std::move(options));
    QObject::connect(
        &app, &PhoneApp::mainWindowShown, &app,
        [&](ui::CPhoneProp* window) {
            whileShown(app, window);
            window->reject();
        },
        Qt::QueuedConnection);
    // The default words give user 12345 and no number to dial.
    Arguments arguments(words);
    EXPECT_EQ(app.InitInstance(arguments.argc(), arguments.argv()), 0);
}

TEST(PhoneAppTest, ReportsCarryTheUserGivenAtStartThenTheOneOfARelogin) {
    test::TempDir runtime;
    test::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path().string());
    // The report user is process-wide state, so it is cleared both before and after the test to
    // keep other tests unaffected.
    setReportUserNumber(0);
    TelephonyLog log;
    std::vector<int> seen;
    // This samples the report user at the moment telephony starts, which shows that it was set
    // before the start call.
    log.onStart = [&] { seen.push_back(reportUserNumber()); };
    log.onRelogin = [&] { seen.push_back(reportUserNumber()); };
    test::MessageBoxAnswerer answerer({test::MessageBoxAnswerer::Answer::Yes});
    runApp(log, [&](PhoneApp& app, ui::CPhoneProp*) {
        // A later copy for another user; the switch is answered Yes.
        // The listener hands its window steps to this thread, which keeps serving them.
        std::atomic<bool> handled{false};
        // OnSecondInstance blocks until the UI thread has done its window steps, so it runs on its
        // own thread while this thread spins the Qt loop.
        std::thread listener([&] {
            // The text names user 777; the Yes answer accepts the switch, which leads to a
            // relogin.
            app.OnSecondInstance("/p1 0 0 777 5 6 7 8");
            handled = true;
        });
        EXPECT_TRUE(test::eventually(test::Loop::Qt, [&] { return handled.load(); }));
        listener.join();
    });
    EXPECT_EQ(seen, (std::vector<int>{12345, 777}));
    EXPECT_EQ(reportUserNumber(), 777);
    setReportUserNumber(0);
}

// A report answered with 407 by a proxy shows the box the user can act on, over the
// running window.
TEST(PhoneAppTest, ProxyAskingForCredentialsShowsItsBox) {
    test::TempDir runtime;
    test::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path().string());
    // The peer reads one request and answers 407 with an empty body.
    test::ScriptedPeer proxy([](int fd) {
        test::ScriptedPeer::readRequest(fd);
        test::ScriptedPeer::sendText(
            fd, "HTTP/1.0 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
    });
    test::MessageBoxAnswerer answerer({test::MessageBoxAnswerer::Answer::Ok});
    TelephonyLog log;
    runApp(log, [&](PhoneApp&, ui::CPhoneProp*) {
        std::thread reporter([&] {
            // The request comes from a thread other than the UI thread; the box must still appear
            // on the UI thread.
            SocketHttpClient().httpRequest("127.0.0.1", proxy.port(), "POST", "/report.php", "x");
        });
        reporter.join();
        // The reporter has already been joined at this point, so the box is waited for only after
        // the request has returned.
        EXPECT_TRUE(answerer.waitForBoxes(1));
    });
    ASSERT_EQ(answerer.texts().size(), 1);
    EXPECT_EQ(answerer.texts().front(), QString::fromUtf8(kProxyAuthText));
}

TEST(PhoneAppTest, CoreMessageBoxesFromOtherThreadsAppearOnTheUiThread) {
    QObject uiObject;
    // QtMessageBoxes takes uiObject as the object whose thread shows the boxes.
    QtMessageBoxes boxes(&uiObject);
    test::MessageBoxAnswerer answerer({test::MessageBoxAnswerer::Answer::Ok});
    std::thread worker([&] {
        boxes.show({"Vocari", "Błąd połączenia z serwerem ", MessageIcon::Warning});
    });
    // The worker is not held up by a box that nobody has answered yet.
    worker.join();
    // The box becomes visible only once the UI thread runs it, so the test waits for it here.
    ASSERT_TRUE(answerer.waitForBoxes(1));
    EXPECT_EQ(answerer.texts().front(), QString::fromUtf8("Błąd połączenia z serwerem "));
    EXPECT_EQ(answerer.captions().front(), "Vocari");
}

}  // namespace
}  // namespace vocari::app
