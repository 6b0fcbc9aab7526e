#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/CommandLine.h"
#include "app/core/InstanceChannelOwner.h"

namespace vocari {
class MessageBoxSink;
class ProxyAuthNotice;
}  // namespace vocari

namespace vocari::ui {
class CPhoneProp;
class ScriptBridge;
}  // namespace vocari::ui

namespace vocari::app {

// Shown when the program is started with no arguments at all, as the desktop's launcher
// does, and no copy runs yet: it cannot log in without the account the messenger passes.
inline constexpr char kStartedWithoutMessengerText[] =
    "Vocari uruchamia się z komunikatora, który przekazuje mu dane Twojego konta.\n"
    "Aby zadzwonić, wybierz połączenie telefoniczne w komunikatorze.";

// The application object: it keeps one copy of the program per user, starts telephony
// with the messenger's credentials, runs the main window and stops telephony again. A
// later copy's command line reaches OnSecondInstance on the channel's listener thread,
// which hands every window step and question to the UI thread and waits for it.
class PhoneApp : public QObject, public InstanceChannelOwner {
    Q_OBJECT

  public:
    static constexpr char kChannelName[] = "06838640-7FB8-48e8-BA28-D660701DEE30";

    // The phone commands start-up and a later copy use. The defaults are the real ones;
    // tests put their own in to watch what the shell asks of telephony.
    struct Telephony {
        std::function<void(int user, uint32_t k1, uint32_t k2, uint32_t k3, uint32_t k4)> start;
        std::function<void(int user, uint32_t k1, uint32_t k2, uint32_t k3, uint32_t k4)> relogin;
        std::function<void()> stop;
        std::function<std::string()> userNumber;  // as decimal text
        // The network came back or changed, or the system resumed; any thread.
        std::function<void()> networkChanged;
        // Before `start`: the engine is to be loaded once the main window has been drawn
        // (`windowDrawn`), not beside its first paint. Optional.
        std::function<void()> loadEngineAfterWindow;
        std::function<void()> windowDrawn;
        static Telephony real();
    };

    struct Options {
        std::string channelName = kChannelName;
        Telephony telephony = Telephony::real();
        // The main window shows the banner (the web engine starts with it).
        bool banner = true;
        // Runs once this copy knows it is the first one, before anything else starts.
        std::function<void()> firstCopyStarted;
    };

    PhoneApp();
    explicit PhoneApp(Options options);
    // Closes the instance channel while still serving the UI thread's side of any
    // hand-over the listener is in the middle of.
    ~PhoneApp() override;

    // The process-wide application object, or null. UI thread.
    static PhoneApp* instance();

    // The first step of start-up on its own, so the program can take it before the
    // window system is touched: true for the first copy; false when another copy runs
    // (it has been handed this copy's command line) or the channel cannot be made (then
    // openFailure() says why).
    bool openInstanceChannel();

    // For a command line that start-up accepts, starts telephony now, so that the login's
    // first wait runs while the window system, the application object and the main
    // window are made rather than after them; does nothing for one it rejects (start-up
    // then ends as it always does). Blanks the account secret in argv. After
    // openInstanceChannel(), before the QApplication exists; InitInstance then goes on
    // with the command line read here. Main thread.
    void startTelephonyEarly(int argc, char** argv);

    // Start-up (opening the channel first when that has not happened), up to the end of
    // the main window's modal run, then the stop. Blanks the account secret in argv once
    // it has been read. Returns the exit code (1 when the channel cannot be made). UI
    // thread; the QApplication must exist.
    // The channel is closed again when it returns.
    int InitInstance(int argc, char** argv);

    // Listener thread: a later copy's whole command line.
    void OnSecondInstance(const std::string& text) override;

    // The yes/no question with a string-table text over the main window. UI thread.
    bool AskUser(int stringId);

    // The session ends or the program was told to stop (a signal): the main window
    // closes as after "Tak" to the closing question, without asking, and the program
    // ends the orderly way: a call is hung up, the registration released, the history
    // saved. Before the main window runs, it is not shown at all. UI thread.
    void endForSession();

    ui::CPhoneProp* mainWindow() const { return mainWindow_; }  // UI thread only
    int userNumber() const { return userNumber_.load(); }
    ui::ScriptBridge* scriptBridge() const { return scriptBridge_.get(); }  // UI thread only

  signals:
    // The main window is about to run modally (queued receivers see it running).
    void mainWindowShown(vocari::ui::CPhoneProp* window);

  private:
    // Runs `step` on the UI thread and waits for it; directly when already there.
    void onUiThread(const std::function<void()>& step);
    void bringToFront();
    // Closes the instance channel while serving the listener's waits for this thread.
    void closeChannelServingUi();
    // The message boxes and the proxy notice of the core go through the windows from
    // here on, until restoreCoreNotices(). Main thread; once.
    void installCoreNotices();
    void restoreCoreNotices();
    // Remembers the user and starts the phone worker. Main thread; once.
    void startTelephony(const ScannedCommandLine& line);

    Options options_;
    bool channelOpen_ = false;        // main thread only
    bool endRequested_ = false;       // UI thread only
    std::atomic<int> userNumber_{0};  // any thread
    // The command line read before the QApplication existed. Main thread only.
    std::optional<ScannedCommandLine> earlyLine_;
    bool telephonyStarted_ = false;                         // main thread only
    bool coreNoticesInstalled_ = false;                     // main thread only
    std::shared_ptr<MessageBoxSink> previousSink_;          // main thread only
    std::shared_ptr<ProxyAuthNotice> previousProxyNotice_;  // main thread only
    std::unique_ptr<ui::ScriptBridge> scriptBridge_;        // UI thread only
    ui::CPhoneProp* mainWindow_ = nullptr;                  // UI thread only; set while it runs
};

}  // namespace vocari::app
