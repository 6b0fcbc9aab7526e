/*
 * Checks how stored audio settings reach telephony: applyAudioSettings loads Quality, Filters and
 * the two device names from a SettingsStore into an AudioSettings record, then hands them over
 * through the AudioCommands callbacks. The test's log shows the fixed order of those calls: the
 * two device lists, the input device, the output device, the codec, then the filter mask. Values
 * that are out of range or of the wrong type fall back to codec 2 and mask 9. Only the first apply
 * loads; later ones hand over what the record holds.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settings/AudioSettings.h"
#include "support/TestSupport.h"

namespace vocari::settings {
namespace {

// Records what the settings hand to telephony, in order.
struct CommandLog {
    std::vector<std::string> calls;

    // The brace list is positional, so its order must follow the members of AudioCommands. Each
    // lambda captures this, so the log must outlive any use of the commands.
    AudioCommands commands() {
        return {
            [this] {
                calls.push_back("getInputDevices");
                // This text is kept unchanged in inputDeviceList, trailing line feed included.
                return std::string("Mikrofon\n[domyślne]\n");
            },
            [this] {
                calls.push_back("getOutputDevices");
                return std::string("Głośniki\n");
            },
            [this](const std::string& name) { calls.push_back("in:" + name); },
            [this](const std::string& name) { calls.push_back("out:" + name); },
            [this](int32_t codec) { calls.push_back("codec:" + std::to_string(codec)); },
            [this](uint32_t mask) { calls.push_back("filters:" + std::to_string(mask)); },
        };
    }
};

class AudioSettingsTest : public ::testing::Test {
  protected:
    test::TempDir folder_;
};

TEST_F(AudioSettingsTest, NothingStoredGivesSpeexMaskNineAndNoDevices) {
    SettingsStore store(folder_.path() / "settings.conf");
    AudioSettings settings;
    CommandLog log;
    applyAudioSettings(settings, store, log.commands());
    // With nothing stored, both device names are handed over empty, and reading the defaults never
    // creates the settings file.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"getInputDevices", "getOutputDevices",
                                                   "in:", "out:", "codec:2", "filters:9"}));
    EXPECT_TRUE(settings.loaded);
    EXPECT_EQ(settings.inputDeviceList, "Mikrofon\n[domyślne]\n");
    EXPECT_EQ(settings.outputDeviceList, "Głośniki\n");
    EXPECT_FALSE(std::filesystem::exists(store.path()));
}

TEST_F(AudioSettingsTest, OutOfRangeOrWrongTypeValuesFallBackToTheDefaults) {
    struct Case {
        const char* name;
        void (*store)(const SettingsStore&);
        int32_t codec;
        uint32_t mask;
    };
    // Quality 0, 1 and 3 are kept, while 7, 0xFFFFFFFF and a text value give codec 2. Filters 0, 4
    // and 15 are kept, while 16, 265 and a text value give mask 9.
    const Case cases[] = {
        {"quality 7", [](const SettingsStore& s) { s.writeDword("Quality", 7); }, 2, 9},
        {"quality -1", [](const SettingsStore& s) { s.writeDword("Quality", 0xFFFFFFFFu); }, 2, 9},
        {"quality as text", [](const SettingsStore& s) { s.writeString("Quality", "1"); }, 2, 9},
        {"quality 0", [](const SettingsStore& s) { s.writeDword("Quality", 0); }, 0, 9},
        {"quality 3", [](const SettingsStore& s) { s.writeDword("Quality", 3); }, 3, 9},
        {"filters 16", [](const SettingsStore& s) { s.writeDword("Filters", 16); }, 2, 9},
        {"filters 265", [](const SettingsStore& s) { s.writeDword("Filters", 265); }, 2, 9},
        {"filters as text", [](const SettingsStore& s) { s.writeString("Filters", "4"); }, 2, 9},
        {"filters 4", [](const SettingsStore& s) { s.writeDword("Filters", 4); }, 2, 4},
        {"filters 0", [](const SettingsStore& s) { s.writeDword("Filters", 0); }, 2, 0},
        {"filters 15", [](const SettingsStore& s) { s.writeDword("Filters", 15); }, 2, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        SettingsStore store(folder.path() / "settings.conf");
        c.store(store);
        AudioSettings settings;
        CommandLog log;
        applyAudioSettings(settings, store, log.commands());
        EXPECT_EQ(settings.codecIndex, c.codec);
        EXPECT_EQ(settings.filterMask, c.mask);
        // Calls 0 to 3 are the two list getters and the two device setters, so the codec and mask
        // are always at 4 and 5.
        ASSERT_EQ(log.calls.size(), 6u);
        EXPECT_EQ(log.calls[4], "codec:" + std::to_string(c.codec));
        EXPECT_EQ(log.calls[5], "filters:" + std::to_string(c.mask));
    }
}

TEST_F(AudioSettingsTest, DeviceNamesWithALineFeedOrTooLongCountAsEmpty) {
    struct Case {
        std::string stored;
        std::string used;
    };
    // The limit matches the store's own: 999 bytes read back, 1000 do not. A line feed anywhere in
    // a name empties it.
    const Case cases[] = {
        {"Mikrofon\n", ""},           {"Mik\nrofon", ""},
        {std::string(1000, 'm'), ""}, {std::string(999, 'm'), std::string(999, 'm')},
        {"[domyślne]", "[domyślne]"}, {"USB Audio", "USB Audio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.substr(0, 20));
        test::TempDir folder;
        SettingsStore store(folder.path() / "settings.conf");
        store.writeString("AudioInDevice", c.stored);
        store.writeString("AudioOutDevice", c.stored);
        EXPECT_EQ(loadDeviceName(store, "AudioInDevice"), c.used);
        AudioSettings settings;
        CommandLog log;
        applyAudioSettings(settings, store, log.commands());
        EXPECT_EQ(log.calls[2], "in:" + c.used);
        EXPECT_EQ(log.calls[3], "out:" + c.used);
    }
    // A number where a name belongs is no name.
    test::TempDir folder;
    SettingsStore store(folder.path() / "settings.conf");
    store.writeDword("AudioInDevice", 1);
    EXPECT_EQ(loadDeviceName(store, "AudioInDevice"), "");
}

TEST_F(AudioSettingsTest, LoadsOnceAndHandsOverEveryTime) {
    SettingsStore store(folder_.path() / "settings.conf");
    store.writeDword("Quality", 1);
    AudioSettings settings;
    CommandLog log;
    applyAudioSettings(settings, store, log.commands());

    // Later changes reach the record through the options page, not through the store.
    store.writeDword("Quality", 3);
    // Editing the record directly is how later changes arrive; the next apply hands over mask 2 as
    // set here.
    settings.filterMask = 2;
    log.calls.clear();
    applyAudioSettings(settings, store, log.commands());
    // The list getters are not called again, and codec stays 1 although the store now says 3,
    // because the store is not read a second time.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"in:", "out:", "codec:1", "filters:2"}));

    // Without telephony commands the record still loads and nothing is called.
    AudioSettings unwired;
    applyAudioSettings(unwired, store, AudioCommands{});
    EXPECT_TRUE(unwired.loaded);
    // Codec is 3 because this fresh record loads from the store, which now holds 3.
    EXPECT_EQ(unwired.codecIndex, 3);
}

TEST_F(AudioSettingsTest, ProcessWideRecordUsesTheInstalledCommandsAndUserStore) {
    // Pointing XDG_CONFIG_HOME at the temp folder makes the default SettingsStore, and so the
    // process-wide record, use a file there.
    test::ScopedEnv config("XDG_CONFIG_HOME", folder_.path().string());
    SettingsStore().writeDword("Quality", 0);
    CommandLog log;
    setAudioCommands(log.commands());
    applyAudioSettings();
    // The installed commands capture the local log, so they are cleared before the log goes out of
    // scope.
    setAudioCommands({});
    EXPECT_TRUE(audioSettings().loaded);
    EXPECT_EQ(log.calls.back(), "filters:9");
    EXPECT_EQ(log.calls[4], "codec:0");
}

}  // namespace
}  // namespace vocari::settings
