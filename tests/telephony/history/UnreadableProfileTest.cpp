// A profile that is there but cannot be read keeps what it holds: the history of the
// run is not saved over it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/TestSupport.h"
#include "telephony/history/CallHistory.h"

namespace vocari::telephony {
namespace {

namespace fs = std::filesystem;

TEST(UnreadableProfileTest, IsNeverWrittenOver) {
    test::TempDir folder;
    const fs::path profile = folder.path() / "vocari.ini";
    struct Case {
        const char* name;
        // Puts something unreadable at the path; gives how to tell it is still there.
        bool (*make)(const fs::path&);
        bool (*untouched)(const fs::path&);
    } cases[] = {
        {"a fifo, which must not hold the program up either",
         [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
         [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }},
        {"a link that loops",
         [](const fs::path& p) {
             std::error_code error;
             fs::create_symlink(p.filename(), p, error);
             return !error;
         },
         [](const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(profile);
        ASSERT_TRUE(c.make(profile));
        CallHistory history(profile);
        history.load();
        EXPECT_EQ(history.count(), 0u);
        history.add(nullptr, false, "601234567", "Czas trwania:  0:07", "01-01-2026", "12:15",
                    "unknown");
        EXPECT_FALSE(history.save());
        EXPECT_TRUE(c.untouched(profile));
        EXPECT_EQ(history.count(), 1u);
    }

    // Only a file that cannot be read is spared: a missing one is made.
    fs::remove(profile);
    CallHistory history(profile);
    history.load();
    history.add(nullptr, false, "601234567", "", "", "", "unknown");
    EXPECT_TRUE(history.save());
    CallHistory again(profile);
    again.load();
    ASSERT_EQ(again.count(), 1u);
    EXPECT_EQ(again.record(0)->number, "601234567");
}

}  // namespace
}  // namespace vocari::telephony
