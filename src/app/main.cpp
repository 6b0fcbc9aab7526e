#include <QGuiApplication>

#include "app/PhoneApp.h"
#include "app/core/PhoneAudioCommands.h"
#include "faults/Management.h"
#include "faults/qt/DumpHandleApp.h"
#include "ui/web/WebEngineStartup.h"
#include "vocari/BuildConfig.h"

int main(int argc, char** argv) {
    const int result = vocari::runGuarded([&] {
        vocari::app::PhoneApp::Options options;
        options.firstCopyStarted = [] {
            vocari::startErrorReporting();
            vocari::app::connectAudioSettingsToPhone();
        };
        vocari::app::PhoneApp app(std::move(options));
        // A later copy hands its command line over and ends before the window system
        // is touched.
        if (!app.openInstanceChannel()) return 0;

        // The web engine reads its schemes and how it draws before the application object
        // exists.
        vocari::ui::prepareWebEngine();
        vocari::DumpHandleApp application(argc, argv);
        // Ties the windows to the installed desktop entry, so the desktop shows its name
        // and icon for them (the application id on Wayland).
        QGuiApplication::setDesktopFileName(QString::fromLatin1(vocari::build::kAppId));
        return app.InitInstance(argc, argv);
    });
    vocari::stopErrorReporting();
    return result;
}
