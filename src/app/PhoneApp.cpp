#include "app/PhoneApp.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QThread>
#include <chrono>
#include <thread>

#include "app/QtMessageBoxes.h"
#include "app/SleepWatcher.h"
#include "app/core/CommandLine.h"
#include "app/core/NetworkWatcher.h"
#include "app/core/ShutdownSignals.h"
#include "faults/ErrorReporter.h"
#include "faults/qt/DumpHandleApp.h"
#include "telephony/ExecutablePath.h"
#include "telephony/PhoneCommands.h"
#include "telephony/PhoneTypes.h"
#include "ui/main/AskUser.h"
#include "ui/main/CPhoneProp.h"
#include "ui/main/SharedColours.h"
#include "ui/web/Banner.h"
#include "ui/web/BrowserSiteManager.h"
#include "ui/web/CWebService.h"
#include "ui/web/ScriptBridge.h"
#include "web/SocketHttpClient.h"

namespace vocari::app {
namespace {

PhoneApp* g_app = nullptr;  // UI thread only

uint32_t key(const ScannedCommandLine& line, int i) {
    return static_cast<uint32_t>(line.secret[i]);
}

// A proxy that wants credentials for the reports is something only the user can mend.
// The box goes through the core's message boxes, which hand it to the UI thread.
class ProxyAuthBox : public ProxyAuthNotice {
  public:
    void proxyAuthenticationRequired(const std::string& text) override {
        showMessageBox({programName(), text, MessageIcon::None});
    }
};

}  // namespace

PhoneApp::Telephony PhoneApp::Telephony::real() {
    Telephony t;
    t.start = [](int user, uint32_t k1, uint32_t k2, uint32_t k3, uint32_t k4) {
        PhoneStart(user, k1, k2, k3, k4);
    };
    t.relogin = [](int user, uint32_t k1, uint32_t k2, uint32_t k3, uint32_t k4) {
        PhoneRelogin(user, k1, k2, k3, k4);
    };
    t.stop = [] { PhoneStop(); };
    t.userNumber = [] { return PhoneUserNumber(); };
    t.networkChanged = [] { PhoneNetworkChanged(); };
    t.loadEngineAfterWindow = [] { PhoneLoadEngineAfterWindow(); };
    t.windowDrawn = [] { PhoneWindowDrawn(); };
    return t;
}

PhoneApp::PhoneApp() : PhoneApp(Options{}) {}

PhoneApp::PhoneApp(Options options) : options_(std::move(options)) { g_app = this; }

PhoneApp::~PhoneApp() {
    closeChannelServingUi();
    if (g_app == this) g_app = nullptr;
}

void PhoneApp::closeChannelServingUi() {
    // The listener may be waiting for this thread to run a window step of a later copy;
    // keep serving it while the channel closes, or both would wait for ever.
    std::atomic<bool> closed{false};
    std::thread closer([this, &closed] {
        closeInstanceChannel();
        closed = true;
    });
    while (!closed) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    closer.join();
}

bool PhoneApp::openInstanceChannel() {
    if (channelOpen_) return true;
    // Another copy runs: it now has this copy's command line, and this copy ends.
    if (!Open(options_.channelName)) return false;
    channelOpen_ = true;
    if (options_.firstCopyStarted) options_.firstCopyStarted();
    return true;
}

PhoneApp* PhoneApp::instance() { return g_app; }

void PhoneApp::installCoreNotices() {
    if (coreNoticesInstalled_) return;
    coreNoticesInstalled_ = true;
    previousSink_ = setMessageBoxSink(std::make_shared<QtMessageBoxes>(this));
    previousProxyNotice_ = setProxyAuthNotice(std::make_shared<ProxyAuthBox>());
}

void PhoneApp::restoreCoreNotices() {
    if (!coreNoticesInstalled_) return;
    coreNoticesInstalled_ = false;
    setProxyAuthNotice(std::move(previousProxyNotice_));
    setMessageBoxSink(std::move(previousSink_));
}

void PhoneApp::startTelephony(const ScannedCommandLine& line) {
    if (telephonyStarted_) return;
    telephonyStarted_ = true;
    userNumber_ = line.userNumber;
    setReportUserNumber(line.userNumber);
    ui::installWebServiceWindow();
    options_.telephony.start(line.userNumber, key(line, 0), key(line, 1), key(line, 2),
                             key(line, 3));
}

void PhoneApp::startTelephonyEarly(int argc, char** argv) {
    if (!channelOpen_ || telephonyStarted_) return;
    const ScannedCommandLine line = scanCommandLine(commandLineArguments(argc, argv));
    // One that is not accepted yet is read again by InitInstance, once the QApplication
    // has taken its own options off it.
    if (!isAcceptedCommandLine(line)) return;
    earlyLine_ = line;
    blankSecretArguments(argc, argv);
    // A failed login's box is asked for while the window is still being made; it waits
    // in the UI thread's queue until the event loop runs.
    installCoreNotices();
    // The worker starts beside the window system's set-up; the engine it loads would
    // compete with the window's first paint for the machine and the dynamic loader.
    if (options_.telephony.loadEngineAfterWindow) options_.telephony.loadEngineAfterWindow();
    startTelephony(*earlyLine_);
}

int PhoneApp::InitInstance(int argc, char** argv) {
    if (!openInstanceChannel()) return openFailure().empty() ? 0 : 1;

    installCoreNotices();

    scriptBridge_ = std::make_unique<ui::ScriptBridge>();
    if (options_.banner) ui::BrowserSiteManager::install(scriptBridge_.get());

    const ScannedCommandLine line =
        earlyLine_ ? *earlyLine_ : scanCommandLine(commandLineArguments(argc, argv));
    blankSecretArguments(argc, argv);
    if (!isAcceptedCommandLine(line)) {
        // A bare start comes from the desktop's menu rather than from the messenger; a
        // running copy has already been brought to the front through the channel, so
        // here none runs, and ending without a word would look like a crash. Malformed
        // command lines still end silently: they come from a program, not a person.
        if (argc <= 1) showMessageBox({"Vocari", kStartedWithoutMessengerText, MessageIcon::None});
        scriptBridge_.reset();
        ui::BrowserSiteManager::uninstall();
        restoreCoreNotices();
        closeChannelServingUi();
        return 0;
    }

    // Fields 2 and 3 once carried colours; the program's colours are fixed.
    ui::setSharedColours(0xFFFFFF, 0xC0C0C0);

    startTelephony(line);

    // A network that comes back or changes, and a wake from sleep, re-register at once
    // rather than at the engine's next retry or refresh.
    std::unique_ptr<NetworkWatcher> networkWatcher;
    std::unique_ptr<SleepWatcher> sleepWatcher;
    if (options_.telephony.networkChanged) {
        networkWatcher = std::make_unique<NetworkWatcher>(options_.telephony.networkChanged);
        sleepWatcher = std::make_unique<SleepWatcher>(options_.telephony.networkChanged);
    }

    ui::CPhoneProp::BannerFactory banner;
    if (options_.banner) {
        const int user = line.userNumber;
        // The ad waits until the user has seen the start-up through: registered with the
        // balance known, or failed.
        auto startUpSeen = [] {
            const int state = PhoneGetRegistrationState();
            if (state == RegistrationFailed) return true;
            if (state != RegistrationRegistered) return false;
            const std::string balance = PhoneGetBalance();
            return !balance.empty() && balance != "-1";
        };
        banner = [user, startUpSeen](QWidget* parent) {
            return ui::makeBanner(parent, user, startUpSeen);
        };
    }
    // A signal or the session's end reaches the UI thread through the shutdown pipe.
    std::unique_ptr<QSocketNotifier> shutdownNotifier;
    if (const int fd = ShutdownSignals::install(); fd >= 0) {
        shutdownNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(shutdownNotifier.get(), &QSocketNotifier::activated, this, [this] {
            if (ShutdownSignals::take()) endForSession();
        });
    }
    QMetaObject::Connection sessionEnd;
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        sessionEnd = connect(gui, &QGuiApplication::commitDataRequest, this,
                             [this](QSessionManager&) { endForSession(); });
    }

    std::unique_ptr<ui::CPhoneProp> window = DumpHandleApp::createWindow<ui::CPhoneProp>(banner);
    if (window && options_.telephony.windowDrawn)
        connect(window.get(), &ui::CPhoneProp::firstPainted, this, options_.telephony.windowDrawn);
    if (window && !endRequested_) {
        mainWindow_ = window.get();
        window->setNumberToDial(QString::fromStdString(line.dialNumber));
        emit mainWindowShown(window.get());
        // The window runs modal to nothing: it has no parent, and an application-modal
        // run would shut out the program's other top-level window, the web-service window
        // that its own buttons open.
        window->setWindowModality(Qt::WindowModal);
        window->exec();
        mainWindow_ = nullptr;
    }

    // The pages' own shutdown needs telephony still running: the phone page hangs up a
    // call under way and waits for the engine to let it go. So the window goes first.
    window.reset();
    // From here a signal only counts: a second one ends the program at once.
    shutdownNotifier.reset();
    disconnect(sessionEnd);
    ui::BrowserSiteManager::uninstall();
    scriptBridge_.reset();
    // No notice may reach telephony while it stops.
    networkWatcher.reset();
    sleepWatcher.reset();
    options_.telephony.stop();
    // Telephony closed the web-service window; without it (tests) it closes here.
    CloseWebService();
    setWebServiceHooks({});
    // Boxes the core posted while the window closed are still shown before the end.
    QCoreApplication::processEvents();
    restoreCoreNotices();
    // The program ends here; a later copy from now on starts on its own.
    closeChannelServingUi();
    return 0;
}

bool PhoneApp::AskUser(int stringId) { return ui::AskUser(mainWindow_, stringId); }

void PhoneApp::endForSession() {
    endRequested_ = true;
    if (mainWindow_) mainWindow_->closeWithoutAsking();
}

void PhoneApp::onUiThread(const std::function<void()>& step) {
    if (QThread::currentThread() == thread()) {
        step();
        return;
    }
    QMetaObject::invokeMethod(this, step, Qt::BlockingQueuedConnection);
}

void PhoneApp::bringToFront() {
    if (!mainWindow_) return;
    mainWindow_->raise();
    mainWindow_->activateWindow();
}

void PhoneApp::OnSecondInstance(const std::string& text) {
    onUiThread([this] { bringToFront(); });

    const std::optional<ScannedCommandLine> line = scanHandedOverCommandLine(text);
    if (!line) return;

    bool relogged = false;
    if (std::to_string(line->userNumber) != options_.telephony.userNumber()) {
        bool switchUser = false;
        onUiThread([&] { switchUser = mainWindow_ != nullptr && AskUser(106); });
        if (switchUser) {
            userNumber_ = line->userNumber;
            setReportUserNumber(line->userNumber);
            // The whole login runs here, on the listener thread, while the window goes on.
            options_.telephony.relogin(line->userNumber, key(*line, 0), key(*line, 1),
                                       key(*line, 2), key(*line, 3));
            relogged = true;
        } else {
            onUiThread([&] { switchUser = mainWindow_ != nullptr; });
            if (!switchUser) return;
        }
    }

    const QString number = QString::fromStdString(line->dialNumber).trimmed();
    onUiThread([&] {
        ui::CPhoneProp* window = mainWindow_;
        if (!window) return;
        window->showNumberToDial(number);
        // Restored and raised above the other windows without staying on top of them.
        window->showNormal();
        window->raise();
        window->showPhonePage();
        window->activateWindow();
        if (number.isEmpty()) return;
        // A call under way is never ended for a number handed over: the number waits.
        if (relogged)
            window->offerDialWhenRegistered();
        else
            window->offerNumber();
    });
}

}  // namespace vocari::app
