// The world tests' entry: a private sound server with a virtual microphone and speaker
// runs for the whole run, since the sound library reads its environment only once.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/TestSupport.h"
#include "support/VirtualAudio.h"
#include "telephony/history/CallHistory.h"

bool virtualAudioStarted = false;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    vocari::test::TempDir audio;
    // The program's one call history takes its profile's place when first used: a folder
    // of this run's own, whatever the tests set later.
    vocari::test::TempDir config;
    vocari::test::ScopedEnv configHome("XDG_CONFIG_HOME", config.path().string());
    vocari::telephony::callHistory();
    virtualAudioStarted = vocari::test::startVirtualAudio(audio.path());
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (!vocari::test::stopVirtualAudio(audio.path())) result = 1;
    return result;
}
