#include <sys/prctl.h>

#include <QGuiApplication>
#include <cstdio>

#include "app/PhoneApp.h"
#include "app/QtTranslations.h"
#include "app/core/PhoneAudioCommands.h"
#include "app/core/ShutdownSignals.h"
#include "faults/Management.h"
#include "faults/qt/DumpHandleApp.h"
#include "ui/web/WebEngineStartup.h"
#include "vocari/BuildConfig.h"

int main(int argc, char** argv) {
    // From the command line on, the process holds the account secret, and after the login
    // the derived one and the service ticket: no core dump may carry them off, and no
    // other process of the user's may read them out of this one. (Fault reports are
    // written by the program itself and need no dump.)
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // A signal that comes from now on ends the program the orderly way.
    vocari::app::ShutdownSignals::install();
    const int result = vocari::runGuarded([&] {
        // The web engine reads its schemes and how it draws before the application object
        // exists; this changes the environment, so it comes before any thread starts
        // (the instance listener and the report sender below read it meanwhile).
        vocari::ui::prepareWebEngine();

        vocari::app::PhoneApp::Options options;
        options.firstCopyStarted = [] {
            vocari::startErrorReporting();
            vocari::app::connectAudioSettingsToPhone();
        };
        vocari::app::PhoneApp app(std::move(options));
        // A later copy hands its command line over and ends before the window system
        // is touched. A copy that cannot make the channel at all says why and fails.
        if (!app.openInstanceChannel()) {
            if (app.openFailure().empty()) return 0;
            std::fprintf(stderr, "vocari: nie można uruchomić programu: %s\n",
                         app.openFailure().c_str());
            return 1;
        }

        // The login's first wait is half a second of nothing: it runs while the window
        // system, the application object and the window are set up.
        app.startTelephonyEarly(argc, argv);

        vocari::DumpHandleApp application(argc, argv);
        // Ties the windows to the installed desktop entry, so the desktop shows its name
        // and icon for them (the application id on Wayland).
        QGuiApplication::setDesktopFileName(QString::fromLatin1(vocari::build::kAppId));
        vocari::app::installPolishTranslations(application);
        return app.InitInstance(argc, argv);
    });
    vocari::stopErrorReporting();
    return result;
}
