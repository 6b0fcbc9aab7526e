#include <QCoreApplication>
#include <cstdio>

#include "app/PhoneApp.h"
#include "app/QtTranslations.h"
#include "app/core/PhoneAudioCommands.h"
#include "faults/Management.h"
#include "faults/qt/DumpHandleApp.h"
#include "ui/web/WebEngineStartup.h"

int main(int argc, char** argv) {
    const int result = vocari::runGuarded([&] {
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

        // The web engine reads its schemes and how it draws before the application object
        // exists.
        vocari::ui::prepareWebEngine();
        vocari::DumpHandleApp application(argc, argv);
        vocari::app::installPolishTranslations(application);
        return app.InitInstance(argc, argv);
    });
    vocari::stopErrorReporting();
    return result;
}
