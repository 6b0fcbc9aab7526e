/*
 * Checks the call-history store. add() records calls, save() writes them to an INI-style profile
 * under a [History] section with a Count key and keys numbered by position, and load() reads them
 * back. FakeListBox stands in for the history page's list and keeps rows in the order the store
 * puts them at the top. The fixture writes a given profile text into a temporary folder and loads
 * a CallHistory from it, so each test starts from a known file. The tests cover round trips, the
 * fifty-record cap, damaged files, defaults, clearing and where the default profile lives.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "telephony/history/CallHistory.h"

namespace vocari::telephony {
namespace {

// What the history page's list would show, top row first.
class FakeListBox : public HistoryListBox {
  public:
    void resetContent() override { rows.clear(); }
    // Each insert goes to the front, so a store that inserts oldest to newest leaves the newest
    // record in rows[0].
    void insertAtTop(const HistoryRecord* record) override { rows.insert(rows.begin(), record); }
    std::vector<const HistoryRecord*> rows;
};

// Binary mode keeps CRLF and other bytes as they are on disk; a file that cannot be opened reads
// as an empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The leading newline lets the first line match, and the trailing one keeps a prefix from
// matching: "Count=3" is found in "Count=3\n" but not in "Count=30\n". A last line with no newline
// after it is not found.
bool hasLine(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Builds all six keys for one position, each key suffixed with the position number, so position 2
// gives EIncoming2=0, ENumber2=<number> and so on, with fixed values for the other fields.
std::string fullRecord(int position, const std::string& number) {
    const std::string p = std::to_string(position);
    return "EIncoming" + p + "=0\nENumber" + p + "=" + number + "\nEDTime" + p +
           "=Czas trwania:  0:10\nEDate" + p + "=01-02-2026\nETime" + p + "=10:11\nECallerID" + p +
           "=unknown\n";
}

class CallHistoryTest : public ::testing::Test {
  protected:
    std::filesystem::path profile() const { return folder_.path() / "vocari" / "vocari.ini"; }

    // The folder is made first because the stream in writeFile does not create directories; the
    // history is already loaded when it is returned.
    std::unique_ptr<CallHistory> loaded(const std::string& fileText) {
        std::filesystem::create_directories(profile().parent_path());
        writeFile(profile(), fileText);
        auto history = std::make_unique<CallHistory>(profile());
        history->load();
        return history;
    }

    test::TempDir folder_;
};

TEST_F(CallHistoryTest, SavedRecordsLoadBackWithTheProfileKeys) {
    {
        CallHistory history(profile());
        history.add(nullptr, false, "0221234567", "Połączenie trwa: ", "16-12-2026", "07:05",
                    "unknown");
        // An empty date, a leading blank and an "=" and ";" inside a value check that odd text
        // survives the round trip.
        history.add(nullptr, true, "#123", "\"quoted\"", "", " 08:00", "a=b; c");
        // Line breaks cannot live in a profile line; they come back as blanks.
        history.add(nullptr, false, "12\n34", "Czas trwania:  1:05", "d", "t", "unknown");
        ASSERT_TRUE(history.save());
        EXPECT_EQ(history.count(), 3u);  // saved after each call, the list goes on
    }
    const std::string text = readFile(profile());
    for (const char* line : {"[History]", "Count=3", "EIncoming1=0", "ENumber1=0221234567",
                             "EDTime1=\"Połączenie trwa: \"", "EDate1=16-12-2026", "ETime1=07:05",
                             "ECallerID1=unknown", "EIncoming2=1", "ENumber3=12 34"}) {
        EXPECT_TRUE(hasLine(text, line)) << line << "\nin:\n" << text;
    }
    struct stat info {};
    ASSERT_EQ(::stat(profile().c_str(), &info), 0);
    // Only the owner may have access: no group or other permission bits are set on the saved
    // profile.
    EXPECT_EQ(info.st_mode & 077, 0u);
    // The write goes through a temporary file that must not stay behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(profile().parent_path()),
                            std::filesystem::directory_iterator()),
              1);

    // A fresh instance reads only the file, so these checks show what save() wrote.
    CallHistory again(profile());
    again.load();
    ASSERT_EQ(again.count(), 3u);
    const HistoryRecord& first = *again.record(0);
    EXPECT_FALSE(first.incoming);
    EXPECT_EQ(first.number, "0221234567");
    EXPECT_EQ(first.durationText, "Połączenie trwa: ");
    EXPECT_EQ(first.date, "16-12-2026");
    EXPECT_EQ(first.time, "07:05");
    EXPECT_EQ(first.callerId, "unknown");
    const HistoryRecord& second = *again.record(1);
    EXPECT_TRUE(second.incoming);
    EXPECT_EQ(second.durationText, "\"quoted\"");
    EXPECT_EQ(second.date, "");
    EXPECT_EQ(second.time, " 08:00");
    EXPECT_EQ(second.callerId, "a=b; c");
    EXPECT_EQ(again.record(2)->number, "12 34");
    // An index past the end gives nullptr rather than failing.
    EXPECT_EQ(again.record(3), nullptr);
}

TEST_F(CallHistoryTest, The51stCallPushesOutTheOldestAndTopsTheList) {
    CallHistory history(profile());
    FakeListBox box;
    history.attachListBox(box);
    HistoryRecord* oldest = history.add(&box, false, "1", "", "", "", "");
    for (int i = 2; i <= 50; ++i) history.add(&box, false, std::to_string(i), "", "", "", "");
    ASSERT_EQ(history.count(), 50u);
    EXPECT_TRUE(history.contains(oldest));

    // With fifty records already held, the 51st drops position 0 ("1"), so record(0) becomes "2"
    // and the count stays at 50.
    HistoryRecord* newest = history.add(&box, false, "51", "", "", "", "");
    EXPECT_EQ(history.count(), 50u);
    EXPECT_FALSE(history.contains(oldest));
    EXPECT_EQ(history.record(0)->number, "2");
    ASSERT_EQ(box.rows.size(), 50u);
    EXPECT_EQ(box.rows.front(), newest);
    // The bottom row of the box is the oldest record the store still holds.
    EXPECT_EQ(box.rows.back(), history.record(0));

    // A box given before it is attached, or after it is detached, is left alone.
    FakeListBox other;
    history.detachListBox();
    history.add(&other, false, "52", "", "", "", "");
    EXPECT_TRUE(other.rows.empty());
}

TEST_F(CallHistoryTest, AttachingShowsTheNewestFirst) {
    auto history = loaded("[History]\nCount=2\n" + fullRecord(1, "111") + fullRecord(2, "222"));
    FakeListBox box;
    // The null row must be gone after attaching, which shows that attaching clears the box before
    // filling it.
    box.rows.push_back(nullptr);  // whatever the box held before goes
    history->attachListBox(box);
    ASSERT_EQ(box.rows.size(), 2u);
    EXPECT_EQ(box.rows[0]->number, "222");
    EXPECT_EQ(box.rows[1]->number, "111");
    history->clear(&box);
    EXPECT_TRUE(box.rows.empty());
    EXPECT_EQ(history->count(), 0u);
}

TEST_F(CallHistoryTest, DamagedOrHandEditedFilesLoadWhatTheyCan) {
    std::string sixty = "[History]\nCount=60\n";
    for (int i = 1; i <= 60; ++i) sixty += fullRecord(i, std::to_string(i));
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
        std::string firstNumber;
    };
    const Case cases[] = {
        {"no file section", "Count=3\nENumber1=5\n", 0, ""},
        {"count not a number", "[History]\nCount=abc\n" + fullRecord(1, "7"), 0, ""},
        {"negative count", "[History]\nCount=-5\n" + fullRecord(1, "7"), 0, ""},
        {"sixty records keep the last fifty", sixty, 50, "11"},
        {"huge count", "[History]\nCount=99999999999999\n", 50, "99999"},
        {"names in other case, CRLF, BOM, junk lines",
         "\xEF\xBB\xBF; comment\r\n[history]\r\ncount = 1\r\nnonsense line\r\n=\r\n[\r\n"
         "enumber1 = 600\r\n",
         1, "600"},
        {"binary junk", std::string("\0\xff[History\x01]\n==\n\n\0Count=1", 25), 0, ""},
        {"first of two sections wins", "[History]\nCount=1\nENumber1=a\n[History]\nENumber1=b\n", 1,
         "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto history = loaded(c.text);
        ASSERT_EQ(history->count(), c.count);
        if (c.count > 0) {
            EXPECT_EQ(history->record(0)->number, c.firstNumber);
        }
    }
}

TEST_F(CallHistoryTest, MissingKeysGiveTheDefaults) {
    std::string text = "[History]\nCount=3\n" + fullRecord(1, "1") + fullRecord(2, "2") +
                       fullRecord(3, "3") + "EIncoming1=2\nEIncoming3=1\n";
    // Drop position 2's date and the first incoming flag line (so the "2" further down counts).
    text.erase(text.find("EDate2=01-02-2026\n"), 18);
    text.erase(text.find("EIncoming1=0\n"), 13);
    text.erase(text.find("EIncoming3=0\n"), 13);
    auto history = loaded(text);
    ASSERT_EQ(history->count(), 3u);
    EXPECT_EQ(history->record(1)->date, "99999");
    EXPECT_EQ(history->record(0)->date, "01-02-2026");
    // After the erase, the EIncoming1=2 line near the end is the only flag left for position 1.
    EXPECT_FALSE(history->record(0)->incoming) << "only 1 means incoming";
    EXPECT_TRUE(history->record(2)->incoming);

    auto bare = loaded("[History]\nCount=1\n");
    ASSERT_EQ(bare->count(), 1u);
    const HistoryRecord& r = *bare->record(0);
    EXPECT_FALSE(r.incoming);
    for (const auto* field : {&r.number, &r.durationText, &r.date, &r.time, &r.callerId})
        EXPECT_EQ(*field, "99999");

    // A 5000-character value is cut to its first 4095 characters.
    auto longText = loaded("[History]\nCount=1\nENumber1=" + std::string(5000, '7') + "\n");
    EXPECT_EQ(longText->record(0)->number, std::string(4095, '7'));
}

TEST_F(CallHistoryTest, ClearedHistorySavesCountZeroAndKeepsOtherContent) {
    auto history = loaded("[Other]\nkeep=me\n\n[History]\nCount=2\n" + fullRecord(1, "111") +
                          fullRecord(2, "222"));
    ASSERT_EQ(history->count(), 2u);
    // Clearing with no box only empties the list held in memory.
    history->clear(nullptr);
    ASSERT_TRUE(history->save());
    const std::string text = readFile(profile());
    EXPECT_TRUE(hasLine(text, "Count=0"));
    // Saving writes Count=0 but leaves the old position keys and the other section in the file;
    // Count alone decides what loads.
    EXPECT_TRUE(hasLine(text, "ENumber2=222")) << "older position keys stay";
    EXPECT_TRUE(hasLine(text, "keep=me"));

    CallHistory next(profile());
    next.load();
    EXPECT_EQ(next.count(), 0u);

    // Every later save writes the list as it is then: the store is saved after each call.
    history->add(nullptr, false, "333", "", "", "", "");
    ASSERT_TRUE(history->save());
    EXPECT_EQ(history->count(), 1u);
    // Loading twice still gives one record, so a load replaces the list instead of appending to
    // it.
    next.load();  // a second load replaces the list rather than adding to it
    next.load();
    ASSERT_EQ(next.count(), 1u);
    EXPECT_EQ(next.record(0)->number, "333");
}

TEST_F(CallHistoryTest, ProfileLivesInTheUserConfigFolderNamedAfterTheProgram) {
    {
        test::ScopedEnv config("XDG_CONFIG_HOME", folder_.path().string());
        // With XDG_CONFIG_HOME set, the profile goes in that folder's vocari subfolder.
        EXPECT_EQ(CallHistory::defaultProfilePath(),
                  folder_.path() / "vocari" / "call_history_test.ini");
    }
    test::ScopedEnv noConfig("XDG_CONFIG_HOME", "");
    test::ScopedEnv home("HOME", folder_.path().string());
    // With XDG_CONFIG_HOME empty, the path falls back to HOME/.config/vocari.
    EXPECT_EQ(CallHistory::defaultProfilePath(),
              folder_.path() / ".config" / "vocari" / "call_history_test.ini");

    // A first save makes the folders.
    CallHistory history;
    history.add(nullptr, false, "1", "", "", "", "");
    ASSERT_TRUE(history.save());
    EXPECT_TRUE(std::filesystem::exists(history.profilePath()));
}

}  // namespace
}  // namespace vocari::telephony
