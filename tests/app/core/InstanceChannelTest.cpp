/*
 * These tests cover the single-instance channel. The first Open of a name becomes the owner, and a
 * listener thread passes the text of each later copy to OnSecondInstance; a later Open returns
 * false after handing its text over. RecordingOwner queues the texts under a mutex so the test
 * thread can wait for them with next(). Later copies are real processes of the peer program, so
 * their text begins with the peer's path. Further tests cover the size limit, killed owners,
 * closing, failing handlers, file permissions and how the folder is chosen.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/core/InstanceChannelOwner.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"
#include "world/PeerProcess.h"

namespace vocari::app {
namespace {

using namespace std::chrono_literals;

// Collects what later copies hand over, so the test thread can wait for it.
class RecordingOwner : public InstanceChannelOwner {
  public:
    // The channel is closed before the members are destroyed, so the listener stops before the
    // queue and mutex go away.
    ~RecordingOwner() override { closeInstanceChannel(); }

    void OnSecondInstance(const std::string& text) override {  // listener thread
        // exchange makes only the next call throw, and that text is never queued.
        if (throwNext.exchange(false)) throw std::runtime_error("handler failed on " + text);
        std::lock_guard lock(mutex_);
        texts_.push_back(text);
        arrived_.notify_all();
    }

    std::atomic<bool> throwNext{false};  // set by the test thread, read by the listener

    // This returns the oldest text, or nullopt if none arrives within the timeout.
    std::optional<std::string> next(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, timeout, [&] { return !texts_.empty(); })) return std::nullopt;
        std::string text = texts_.front();
        texts_.pop_front();
        return text;
    }

  private:
    std::mutex mutex_;  // guards texts_
    std::condition_variable arrived_;
    std::deque<std::string> texts_;
};

class InstanceChannelTest : public ::testing::Test {
  protected:
    InstanceChannelTest()
        : runtime_("XDG_RUNTIME_DIR", folder_.path().string()),
          channelName_("06838640-test-" + std::to_string(std::random_device{}())) {}

    // A second real process started with the given arguments; returns what it printed first.
    std::string runCopy(const std::vector<std::string>& arguments) {
        test::PeerProcess copy(peerProgram_, arguments, peerEnvironment());
        // The copy's first line is "owner" or "handed"; "(nothing)" means it said nothing for 10
        // seconds.
        auto line = copy.readLine(10s);
        copy.wait();
        return line.value_or("(nothing)");
    }

    std::vector<std::string> peerEnvironment() const {
        return {"VOCARI_PEER_MODE=open", "VOCARI_PEER_CHANNEL=" + channelName_};
    }

    test::TempDir folder_;
    test::ScopedEnv runtime_;
    std::string channelName_;
    std::string peerProgram_ = test::PeerProcess::binPath("app_core_peer");
};

TEST_F(InstanceChannelTest, LaterCopiesHandTheirWholeCommandLineToTheFirst) {
    RecordingOwner first;
    ASSERT_TRUE(first.Open(channelName_));

    // One after another, each after the listener is waiting again: both arrive, in order.
    EXPECT_EQ(runCopy({"/p1", "0", "0", "12345", "1", "2", "3", "4", "600123456"}), "handed");
    // The text handed over is the peer's path, a blank, then the arguments joined by blanks.
    EXPECT_EQ(first.next(), peerProgram_ + " /p1 0 0 12345 1 2 3 4 600123456");
    EXPECT_EQ(runCopy({"/p1", "0", "0", "777"}), "handed");
    EXPECT_EQ(first.next(), peerProgram_ + " /p1 0 0 777");

    // A second owner inside this process is refused as well.
    RecordingOwner other;
    // Text given directly to Open is handed over as it stands, with no program path in front.
    EXPECT_FALSE(other.Open(channelName_, "in-process text"));
    EXPECT_EQ(first.next(), "in-process text");
}

TEST_F(InstanceChannelTest, TextOf255CharactersArrivesWholeAnd256ArrivesEmpty) {
    RecordingOwner first;
    ASSERT_TRUE(first.Open(channelName_));
    const std::size_t prefix = peerProgram_.size() + 1;  // path and the blank after it
    ASSERT_LT(prefix, 200u);

    // For example, a 40-character path gives a prefix of 41, so 214 'a's make the 255-character
    // total.
    std::string fits(255 - prefix, 'a');
    runCopy({fits});
    EXPECT_EQ(first.next(), peerProgram_ + " " + fits);

    std::string tooLong(256 - prefix, 'b');
    runCopy({tooLong});
    // One character too many makes the text arrive empty rather than cut short.
    EXPECT_EQ(first.next(), "");
}

TEST_F(InstanceChannelTest, OwnerKilledWithSigkillDoesNotBlockTheNextStart) {
    test::PeerProcess owner(peerProgram_, {"/p1"}, peerEnvironment());
    ASSERT_EQ(owner.readLine(10s), "owner");

    // While it lives, it is the owner and receives what this process hands over.
    RecordingOwner self;
    EXPECT_FALSE(self.Open(channelName_, "/p1 0 0 42"));
    EXPECT_EQ(owner.readLine(10s), "text:/p1 0 0 42");

    owner.kill(SIGKILL);
    owner.wait();
    // After SIGKILL the dead owner's objects no longer block a new owner.
    ASSERT_TRUE(self.Open(channelName_));
    EXPECT_EQ(runCopy({"after"}), "handed");
    EXPECT_EQ(self.next(), peerProgram_ + " after");
}

TEST_F(InstanceChannelTest, ClosingStopsTheListenerAndFreesTheChannel) {
    {
        RecordingOwner first;
        ASSERT_TRUE(first.Open(channelName_));
        first.closeInstanceChannel();
        // Nobody listens now, so this copy becomes the owner itself.
        RecordingOwner second;
        EXPECT_TRUE(second.Open(channelName_));
        // Once closed, the first owner acts as a later copy and hands its text to the second.
        EXPECT_FALSE(first.Open(channelName_, "x"));
        EXPECT_EQ(second.next(), "x");
        // A closed owner receives nothing further.
        EXPECT_FALSE(first.next(200ms).has_value());
    }
    // Destroying the owner closed it too.
    RecordingOwner third;
    EXPECT_TRUE(third.Open(channelName_));
}

TEST_F(InstanceChannelTest, AFailingHandlerIsReportedAndTheListenerGoesOn) {
    test::ReportCapture reports;
    RecordingOwner first;
    ASSERT_TRUE(first.Open(channelName_));
    first.throwNext = true;
    RecordingOwner other;
    EXPECT_FALSE(other.Open(channelName_, "first text"));
    // The test waits for the handler's failure to be reported before sending more, so the order of
    // the two texts stays fixed.
    test::eventually([&] { return !reports.entries().empty(); });
    EXPECT_FALSE(other.Open(channelName_, "second text"));
    EXPECT_EQ(first.next(), "second text");
    auto entries = reports.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].category, "Exception");
    EXPECT_NE(entries[0].xml.find("handler failed on first text"), std::string::npos);
}

TEST_F(InstanceChannelTest, ObjectsAreOnlyForThisUser) {
    RecordingOwner first;
    ASSERT_TRUE(first.Open(channelName_));
    // The channel's objects live in "vocari" inside the runtime folder, and that folder is open to
    // its owner alone.
    std::filesystem::path folder = folder_.path() / "vocari";
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    int objects = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
        // No object may carry group or other permission bits.
        EXPECT_EQ(info.st_mode & 077, 0u) << entry.path();
        EXPECT_EQ(info.st_uid, ::geteuid());
        ++objects;
    }
    // One open channel makes four objects in the folder.
    EXPECT_EQ(objects, 4);
}

TEST_F(InstanceChannelTest, WithoutRuntimeFolderUsesAPrivateFolderNamedWithTheUid) {
    test::TempDir temp;
    ::unsetenv("XDG_RUNTIME_DIR");
    test::ScopedEnv tmpdir("TMPDIR", temp.path().string());
    RecordingOwner first;
    ASSERT_TRUE(first.Open(channelName_));
    // Without XDG_RUNTIME_DIR, the folder is "vocari-<uid>" under TMPDIR.
    std::filesystem::path folder = temp.path() / ("vocari-" + std::to_string(::geteuid()));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(folder / (channelName_ + "-Data-Mapping-File")));
}

TEST_F(InstanceChannelTest, RefusesAFolderOrNameItCannotTrust) {
    test::TempDir temp;
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", temp.path().string());
    // Someone put a link where our folder belongs: it is not followed.
    std::filesystem::create_directory_symlink(folder_.path(), temp.path() / "vocari");
    RecordingOwner first;
    EXPECT_FALSE(first.Open(channelName_));
    std::filesystem::remove(temp.path() / "vocari");
    // Names that climb out of the folder, and the empty name, are refused.
    EXPECT_FALSE(first.Open("../escape"));
    EXPECT_FALSE(first.Open(""));
    // Once the link is removed, the same object can open the channel.
    EXPECT_TRUE(first.Open(channelName_));
}

}  // namespace
}  // namespace vocari::app
