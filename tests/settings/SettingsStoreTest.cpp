#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "settings/SettingsStore.h"
#include "support/TestSupport.h"

namespace vocari::settings {
namespace {

class SettingsStoreTest : public ::testing::Test {
  protected:
    std::filesystem::path file() const { return folder_.path() / "vocari" / "settings.conf"; }
    void writeRaw(const std::string& text) {
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << text;
    }

    test::TempDir folder_;
};

// Runs `step` as an ordinary user when the test runs as root (root reads any file).
// `folder` and all below it are handed to that user first.
bool asOrdinaryUser(const std::filesystem::path& folder, const std::function<bool()>& step) {
    if (::geteuid() != 0) return step();
    constexpr uid_t kNobody = 65534;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        EXPECT_EQ(::chown(entry.path().c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        ::_exit(step() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

// A settings file that is there but cannot be read still holds the user's choices: a
// write must fail rather than replace it with the one value it knows.
TEST_F(SettingsStoreTest, FileThatCannotBeReadIsNeverReplaced) {
    const std::string stored =
        "[Software\\Teko-Teko\\tkphone]\n\"Quality\"=dword:00000000\n\"AudioInDevice\"=\"USB\"\n";
    writeRaw(stored);
    ASSERT_EQ(::chmod(file().c_str(), 0200), 0);
    const bool wrote = asOrdinaryUser(folder_.path(), [&] {
        const SettingsStore store(file());
        uint32_t quality = 7;
        // Reads give the defaults; the write that follows (the end of a call) fails.
        return !store.readDword("Quality", quality) && quality == 7 &&
               store.writeDword("LastCallDuration", 65);
    });
    EXPECT_FALSE(wrote);
    std::ifstream in(file(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), stored);

    // Readable again, the next write keeps what was there.
    ASSERT_EQ(::chmod(file().c_str(), 0600), 0);
    SettingsStore store(file());
    ASSERT_TRUE(store.writeDword("LastCallDuration", 65));
    std::string device;
    EXPECT_TRUE(store.readString("AudioInDevice", device));
    EXPECT_EQ(device, "USB");
}

TEST_F(SettingsStoreTest, ValuesRoundTripWithTheirType) {
    SettingsStore store(file());
    uint32_t number = 77;
    std::string text = "left over";
    // Nothing stored yet: reads fail, the number is untouched and the text emptied.
    EXPECT_FALSE(store.readDword("Quality", number));
    EXPECT_EQ(number, 77u);
    EXPECT_FALSE(store.readString("AudioInDevice", text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(std::filesystem::exists(file())) << "reading never makes the file";

    const std::string awkward = "Mikrofon \"USB\" \\ [domyślne]\n\t\x01 end ";
    ASSERT_TRUE(store.writeDword("Filters", 0xFFFFFFFFu));
    ASSERT_TRUE(store.writeString("AudioInDevice", awkward));
    ASSERT_TRUE(store.writeDword("Quality", 3));

    EXPECT_TRUE(store.readDword("filters", number)) << "names ignore case";
    EXPECT_EQ(number, 0xFFFFFFFFu);
    EXPECT_TRUE(store.readString("AudioInDevice", text));
    EXPECT_EQ(text, awkward);

    // A value of the other type counts as absent, both ways.
    number = 5;
    EXPECT_FALSE(store.readDword("AudioInDevice", number));
    EXPECT_EQ(number, 5u);
    EXPECT_FALSE(store.readString("Quality", text));
    EXPECT_EQ(text, "");

    // Writing a value of the other type replaces it.
    ASSERT_TRUE(store.writeString("Quality", "3"));
    EXPECT_FALSE(store.readDword("Quality", number));
    EXPECT_TRUE(store.readString("Quality", text));
    EXPECT_EQ(text, "3");

    // Another key in the same file is a separate set of values.
    SettingsStore otherKey(file(), "Software\\Other");
    EXPECT_FALSE(otherKey.readDword("Filters", number));
    ASSERT_TRUE(otherKey.writeDword("Filters", 1));
    EXPECT_TRUE(store.readDword("Filters", number));
    EXPECT_EQ(number, 0xFFFFFFFFu);
}

TEST_F(SettingsStoreTest, TextsOfAThousandBytesOrMoreDoNotRead) {
    SettingsStore store(file());
    std::string text;
    ASSERT_TRUE(store.writeString("AudioInDevice", std::string(999, 'a')));
    EXPECT_TRUE(store.readString("AudioInDevice", text));
    EXPECT_EQ(text.size(), 999u);
    ASSERT_TRUE(store.writeString("AudioInDevice", std::string(1000, 'a')));
    EXPECT_FALSE(store.readString("AudioInDevice", text));
    EXPECT_EQ(text, "");
}

TEST_F(SettingsStoreTest, DamagedFileLinesAreSkippedAndKept) {
    writeRaw(
        "garbage without structure\n"
        "[Software\\Teko-Teko\\tkphone]\n"
        "\"Quality\"=dword:xyz\n"
        "\"Quality\"=dword:123456789\n"
        "\"Filters\"=dword:\n"
        "\"AudioInDevice\"=\"unterminated\n"
        "\"AudioOutDevice\"=\"bad \\q escape\"\n"
        "\"LastCallDuration\"=dword:0000003c\n"
        "\"TotalCallDuration\"=\"text\" trailing\n"
        "\"Quality\"=dword:1\n");
    SettingsStore store(file());
    uint32_t number = 0;
    std::string text;
    EXPECT_TRUE(store.readDword("Quality", number));
    EXPECT_EQ(number, 1u) << "the first well-formed value counts";
    EXPECT_FALSE(store.readDword("Filters", number));
    EXPECT_FALSE(store.readString("AudioInDevice", text));
    EXPECT_FALSE(store.readString("AudioOutDevice", text));
    EXPECT_FALSE(store.readString("TotalCallDuration", text));
    EXPECT_TRUE(store.readDword("LastCallDuration", number));
    EXPECT_EQ(number, 60u);

    ASSERT_TRUE(store.writeDword("Filters", 8));
    EXPECT_TRUE(store.readDword("Filters", number));
    EXPECT_EQ(number, 8u);
    EXPECT_TRUE(store.readDword("LastCallDuration", number));
    EXPECT_EQ(number, 60u);
}

TEST_F(SettingsStoreTest, DefaultFileIsInTheUserConfigFolder) {
    test::ScopedEnv config("XDG_CONFIG_HOME", folder_.path().string());
    EXPECT_EQ(SettingsStore::defaultPath(), file());
    SettingsStore store;
    ASSERT_TRUE(store.writeDword("LastCallDuration", 65));
    EXPECT_TRUE(std::filesystem::exists(file()));
}

}  // namespace
}  // namespace vocari::settings
