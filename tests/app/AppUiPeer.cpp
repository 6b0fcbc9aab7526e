// The first copy of the program for the tests that need real processes: the real
// application object with stand-in telephony and no banner. It says what happens, one
// line each, on standard output:
//   start:<user>, relogin:<user>, stop     what it asked of telephony
//   shown                                  the main window runs
//   box:<string id>                        a question was asked (and answered)
//   dial:<number>, offer:<number>          the phone page was told to dial or to offer
// VOCARI_PEER_ANSWERS lists the answers to give, in order ("yes,no"); then No.
#include <unistd.h>

#include <QApplication>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "app/PhoneApp.h"
#include "ui/Strings.h"
#include "ui/main/CPhoneProp.h"
#include "world/MessageBoxAnswerer.h"

namespace {

void say(const std::string& text) {
    const std::string line = text + "\n";
    [[maybe_unused]] ssize_t ignored = ::write(STDOUT_FILENO, line.data(), line.size());
}

std::mutex g_userMutex;  // guards g_user
std::string g_user;      // main and listener threads, under g_userMutex

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    using vocari::app::PhoneApp;
    PhoneApp::Options options;
    options.banner = false;
    auto login = [](const char* what) {
        return [what](int user, uint32_t, uint32_t, uint32_t, uint32_t) {
            {
                std::lock_guard lock(g_userMutex);
                g_user = std::to_string(user);
            }
            say(std::string(what) + ":" + std::to_string(user));
        };
    };
    options.telephony.start = login("start");
    options.telephony.relogin = login("relogin");
    options.telephony.stop = [] { say("stop"); };
    options.telephony.userNumber = [] {
        std::lock_guard lock(g_userMutex);
        return g_user;
    };
    PhoneApp app(std::move(options));

    using Answer = vocari::test::MessageBoxAnswerer::Answer;
    std::deque<Answer> answers;
    for (const QString& word :
         qEnvironmentVariable("VOCARI_PEER_ANSWERS").split(',', Qt::SkipEmptyParts))
        answers.push_back(word == "yes" ? Answer::Yes : Answer::No);
    vocari::test::MessageBoxAnswerer answerer(answers);
    answerer.setObserver([](const QString& text) {
        for (int id = 103; id <= 113; ++id)
            if (vocari::ui::loadString(id) == text) return say("box:" + std::to_string(id));
        say("box:?");
    });

    QObject::connect(&app, &PhoneApp::mainWindowShown, &app, [](vocari::ui::CPhoneProp* window) {
        using vocari::ui::CPhoneProp;
        QObject::connect(window, &CPhoneProp::dialNowRequested, window,
                         [](const QString& n) { say("dial:" + n.toStdString()); });
        QObject::connect(window, &CPhoneProp::dialOffered, window,
                         [](const QString& n) { say("offer:" + n.toStdString()); });
        QMetaObject::invokeMethod(
            window, [] { say("shown"); }, Qt::QueuedConnection);
    });
    return app.InitInstance(argc, argv);
}
