// The entry of the tests that start the web engine: it is set up as the program sets it
// up, so the tests see the pages the way a user does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>

#include "ui/web/WebEngineStartup.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    vocari::ui::prepareWebEngine();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
