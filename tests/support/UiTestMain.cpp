#include <gtest/gtest.h>

#include <QApplication>

#include "support/TestSupport.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The main window's pages read the settings and save the call history: never the
    // user's own.
    vocari::test::TempDir config;
    vocari::test::ScopedEnv configHome("XDG_CONFIG_HOME", config.path().string());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
