// The world tests' entry: a private sound server with a virtual microphone and speaker
// runs for the whole run, since the sound library reads its environment only once.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/TestSupport.h"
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
    const std::string script = std::string(VOCARI_SOURCE_DIR) + "/scripts/virtual-audio";
    if (FILE* pipe = ::popen((script + " start " + audio.path().string()).c_str(), "r")) {
        char line[1024];
        while (std::fgets(line, sizeof line, pipe)) {
            std::string text(line);
            if (!text.empty() && text.back() == '\n') text.pop_back();
            const auto eq = text.find('=');
            if (eq != std::string::npos)
                ::setenv(text.substr(0, eq).c_str(), text.substr(eq + 1).c_str(), 1);
        }
        virtualAudioStarted = ::pclose(pipe) == 0;
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (std::system((script + " stop " + audio.path().string()).c_str()) != 0) result = 1;
    return result;
}
