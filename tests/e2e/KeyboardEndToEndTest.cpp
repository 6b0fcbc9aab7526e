// The real program under a virtual display, driven from the keyboard and the clipboard as
// a person without a mouse would: the number field's clipboard keys and its Polish menu,
// Tab through the buttons with a visible focus, the tab keys round the pages, long
// numbers in the field and in the history; and a start without its runtime folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Desktop.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"
#include "world/PeerProcess.h"
#include "world/TestWorld.h"

namespace vocari::test {
namespace {

using namespace std::chrono_literals;
using Grey = std::vector<std::vector<int>>;

// Points and areas of the main window; the page area starts at (9, 119).
constexpr Spot kNumberField{9 + 40, 119 + 86};  // 190 x 18
constexpr int kNumberFieldWidth = 190, kNumberFieldHeight = 18;
constexpr Spot kNumberFieldCentre{kNumberField.x + 95, kNumberField.y + 9};
constexpr Spot kTabCorner[4] = {{9, 73}, {71, 73}, {133, 73}, {195, 73}};  // phone ... history
// The lower line of the history list's first row, where the number stands: the list
// starts 5 pixels into the page, the number 50 pixels into the row, 115 pixels wide.
constexpr Spot kFirstHistoryNumber{9 + 50, 119 + 5 + 17};
constexpr int kHistoryNumberWidth = 115, kHistoryNumberHeight = 22;

// The focus ring runs two pixels inside a button's edge; its top line, halfway across.
Spot ringPoint(Spot corner, int width) { return {corner.x + width / 2, corner.y + 2}; }
constexpr Spot kMuteButton{9 + 10, 119 + 115}, kTestButton{9 + 10, 119 + 150};
const std::string kRingColour = "E68C1E";

// Runs of columns [from, to) in which some pixel is darker than text on the skin's light
// backgrounds ever is, left to right: one a glyph, where glyphs keep apart.
// A run one column wide is the caret, not a glyph, and is left out.
std::vector<std::pair<int, int>> inkRuns(const Grey& area) {
    std::vector<std::pair<int, int>> runs;
    const int width = area.empty() ? 0 : static_cast<int>(area[0].size());
    bool inRun = false;
    for (int x = 0; x < width; ++x) {
        bool ink = false;
        for (const auto& row : area) ink = ink || row[x] < 110;
        if (ink && !inRun) runs.push_back({x, x + 1});
        if (ink) runs.back().second = x + 1;
        inRun = ink;
    }
    std::erase_if(runs, [](const auto& run) { return run.second - run.first == 1; });
    return runs;
}

// How many rows of the columns [from, to) hold ink.
int inkHeight(const Grey& area, int from, int to) {
    int rows = 0;
    for (const auto& row : area) {
        bool ink = false;
        for (int x = from; x < to; ++x) ink = ink || row[x] < 110;
        rows += ink ? 1 : 0;
    }
    return rows;
}

class KeyboardEndToEndTest : public ::testing::Test {
  protected:
    KeyboardEndToEndTest()
        : home_("HOME", folder_.path().string()),
          config_("XDG_CONFIG_HOME", (folder_.path() / "config").string()),
          cache_("XDG_CACHE_HOME", (folder_.path() / "cache").string()),
          runtime_("XDG_RUNTIME_DIR", folder_.path().string()),
          sandbox_("QTWEBENGINE_DISABLE_SANDBOX", ::geteuid() == 0 ? "1" : "0"),
          platform_("QT_QPA_PLATFORM", "xcb") {}

    void SetUp() override {
        world_ = std::make_unique<TestWorld>();
        ASSERT_TRUE(display_.started());
        std::vector<std::pair<std::string, std::string>> values = world_->environment();
        values.emplace_back("DISPLAY", display_.name());
        for (const auto& [name, value] : values)
            environment_.push_back(std::make_unique<ScopedEnv>(name, value));
    }

    // Starts the program and waits until it is registered and shows the balance; the
    // number field then has the keyboard, as a click on it gives it.
    void startProgram() {
        program_ =
            std::make_unique<PeerProcess>(PeerProcess::binPath("vocari"),
                                          TestWorld::demoCommandLine(), std::vector<std::string>{});
        ASSERT_TRUE(eventually([&] { return world_->iax().isRegistered("12345"); }, 30s))
            << "never registered";
        ASSERT_TRUE(
            eventually([&] { return (origin_ = display_.windowOrigin()).has_value(); }, 20s))
            << "no main window";
        ASSERT_TRUE(eventually(
            [&] { return showsEnabledText(display_.colourNow(onScreen(kAccountButtonText))); },
            30s))
            << "no balance shown";
        click(kNumberFieldCentre);
    }

    // The large close button ends the program; one that stays (a menu left open takes the
    // click) is killed, so a failing run still ends.
    void closeProgram() {
        click(kLargeClose);
        if (!eventually([&] { return exited(program_->pid()); }, 20s)) {
            program_->kill(SIGKILL);
            ADD_FAILURE() << "the program did not close";
        }
        EXPECT_EQ(program_->wait(), 0);
    }
    std::string savedHistory() const { return savedProfile(folder_.path() / "config"); }
    // The process has ended (a zombie waiting to be reaped, or gone).
    static bool exited(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const size_t end = line.rfind(')');
        return end == std::string::npos || line.compare(end + 2, 1, "Z") == 0;
    }

    void click(Spot at, int button = 1) { display_.click(*origin_, at, button); }
    void key(const std::string& keys) { display_.key(keys); }
    // The program takes keys up in its own event loop, in its own time: screenshots until
    // one satisfies `ready` (or the limit passes) and gives the last.
    std::string shotOnce(const std::string& name,
                         const std::function<bool(const std::string&)>& ready) {
        std::string shot;
        eventually([&] { return ready(shot = display_.screenshot(name)); }, 10s);
        return shot;
    }
    // The clipboard once it holds `expected` (or, past the limit, what it holds then).
    std::string clipboardOnce(const std::string& expected) {
        std::string text;
        eventually([&] { return (text = display_.clipboard()) == expected; }, 10s);
        return text;
    }
    Spot onScreen(Spot at) const { return {origin_->x + at.x, origin_->y + at.y}; }
    std::string colourAt(const std::string& shot, Spot at) const {
        return VirtualDisplay::colourAt(shot, onScreen(at));
    }
    // The tab whose button shows its selected face (white down to the page, where the
    // others are shaded), by its index (phone 0 ... history 3); -1 unless exactly one.
    int selectedTab(const std::string& shot) const {
        int selected = -1, count = 0;
        for (int i = 0; i < 4; ++i) {
            if (colourAt(shot, {kTabCorner[i].x + 31, 115}) == "FFFFFF") {
                selected = i;
                ++count;
            }
        }
        return count == 1 ? selected : -1;
    }
    std::optional<testbed::IaxServer::CallRecord> callTo(const std::string& number) const {
        for (const auto& call : world_->iax().calls())
            if (call.called == number) return call;
        return std::nullopt;
    }

    TempDir folder_;
    ScopedEnv home_, config_, cache_, runtime_, sandbox_, platform_;
    std::unique_ptr<TestWorld> world_;
    VirtualDisplay display_{640, 480};
    std::vector<std::unique_ptr<ScopedEnv>> environment_;
    std::unique_ptr<PeerProcess> program_;
    std::optional<Spot> origin_;
};

// Ctrl+V pastes what another program copied, and the field keeps only what can be dialled;
// the field's menu speaks Polish, and its "Wklej" (by its key, W) filters the same way.
// Ctrl+A and Ctrl+C copy the field back out, which is how the test reads it.
TEST_F(KeyboardEndToEndTest, ClipboardKeysAndThePolishMenuPasteOnlyWhatCanBeDialled) {
    ASSERT_NO_FATAL_FAILURE(startProgram());

    display_.setClipboard("tel. 100-12 (dom)");
    key("ctrl+v");
    display_.screenshot("e2e-keys-1-pasted");
    key("ctrl+a ctrl+c");
    EXPECT_EQ(clipboardOnce("10012"), "10012");

    key("ctrl+a BackSpace");
    display_.setClipboard("+48 (22) 123-45-67");
    click(kNumberFieldCentre, 3);
    display_.screenshot("e2e-keys-2-polish-menu");
    key("w");
    key("ctrl+a ctrl+c");
    EXPECT_EQ(clipboardOnce("+48221234567"), "+48221234567");

    closeProgram();
}

// Tab moves a visible ring through the buttons in their order on the page, Shift+Tab back
// to the tab buttons, and Space presses the one that has it; Ctrl+Tab, Ctrl+PageDown,
// Ctrl+Shift+Tab and Ctrl+PageUp go round the four tabs.
TEST_F(KeyboardEndToEndTest, TabReachesEveryButtonVisiblyAndTheTabKeysGoRoundThePages) {
    ASSERT_NO_FATAL_FAILURE(startProgram());

    // From the number field: mute, then the test button.
    key("Tab");
    std::string shot = shotOnce("e2e-keys-3-tab-mute", [&](const std::string& s) {
        return colourAt(s, ringPoint(kMuteButton, 83)) == kRingColour;
    });
    EXPECT_EQ(colourAt(shot, ringPoint(kMuteButton, 83)), kRingColour);
    EXPECT_NE(colourAt(shot, ringPoint(kTestButton, 83)), kRingColour);
    key("Tab");
    shot = shotOnce("e2e-keys-4-tab-test", [&](const std::string& s) {
        return colourAt(s, ringPoint(kTestButton, 83)) == kRingColour;
    });
    EXPECT_NE(colourAt(shot, ringPoint(kMuteButton, 83)), kRingColour);
    EXPECT_EQ(colourAt(shot, ringPoint(kTestButton, 83)), kRingColour);
    key("space");
    ASSERT_TRUE(eventually([&] { return callTo("201") && callTo("201")->answered; }, 20s))
        << "Space on the test button started no test call";
    key("Return");
    ASSERT_TRUE(eventually([&] { return callTo("201")->ended; }, 20s)) << "Enter did not hang up";

    // Back from the number field: the top-up and account buttons, then the last tab.
    click(kNumberFieldCentre);
    key("shift+Tab shift+Tab shift+Tab");
    shot = shotOnce("e2e-keys-5-backtab-history-tab", [&](const std::string& s) {
        return colourAt(s, ringPoint(kTabCorner[3], 62)) == kRingColour;
    });
    EXPECT_EQ(colourAt(shot, ringPoint(kTabCorner[3], 62)), kRingColour);
    EXPECT_EQ(selectedTab(shot), 0);
    key("space");
    EXPECT_EQ(selectedTab(shotOnce("e2e-keys-6-space-history",
                                   [&](const std::string& s) { return selectedTab(s) == 3; })),
              3);

    struct Step {
        const char* keys;
        int tab;  // selected afterwards
    };
    const Step steps[] = {
        {"ctrl+Tab", 0},       {"ctrl+Tab", 1},       {"ctrl+Next", 2},  {"ctrl+Tab", 3},
        {"ctrl+shift+Tab", 2}, {"ctrl+shift+Tab", 1}, {"ctrl+Prior", 0}, {"ctrl+Prior", 3},
    };
    int index = 7;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.keys);
        key(step.keys);
        const std::string name = "e2e-keys-" + std::to_string(index++) + "-tabs";
        EXPECT_EQ(selectedTab(shotOnce(
                      name, [&](const std::string& s) { return selectedTab(s) == step.tab; })),
                  step.tab);
    }
    closeProgram();
}

// A 25-digit number stands whole in the field, every digit as wide as the others; in the
// history it ends in an ellipsis, not in half a digit.
TEST_F(KeyboardEndToEndTest, ALongNumberShowsWholeInTheFieldAndEndsInAnEllipsisInTheHistory) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const std::string number(25, '1');
    std::string keys;
    for (char digit : number) keys += std::string(keys.empty() ? "" : " ") + digit;
    key(keys + " 1");  // the 26th is refused
    const std::string field = shotOnce("e2e-keys-15-long-number", [&](const std::string& s) {
        return inkRuns(VirtualDisplay::greyLevels(s, onScreen(kNumberField), kNumberFieldWidth,
                                                  kNumberFieldHeight))
                   .size() >= 25;
    });
    const auto runs = inkRuns(VirtualDisplay::greyLevels(field, onScreen(kNumberField),
                                                         kNumberFieldWidth, kNumberFieldHeight));
    EXPECT_EQ(runs.size(), 25u) << "digits shown";
    ASSERT_GE(runs.size(), 2u);
    // Glyphs on fractional positions may gain or lose a shaded column.
    for (const auto& [from, to] : runs) EXPECT_NEAR(to - from, runs[1].second - runs[1].first, 1);
    EXPECT_GT(runs.front().first, 0) << "the first digit touches the field's edge";

    key("Return");
    ASSERT_TRUE(eventually(
        [&] {
            const auto calls = world_->iax().calls();
            return !calls.empty() && calls.back().answered;
        },
        20s))
        << "the long number was not dialled";
    key("Return");
    ASSERT_TRUE(eventually([&] { return world_->iax().calls().back().ended; }, 20s));
    // The program takes the end in its own time; once it has, the history on disk gives
    // the call its duration (a close before that would ask about a call in progress).
    ASSERT_TRUE(
        eventually([&] { return savedHistory().find(kBookedCall) != std::string::npos; }, 20s))
        << "the program did not take the call's end\n"
        << savedHistory();

    key("ctrl+Prior");
    const auto numberArea = [&](const std::string& shot) {
        return VirtualDisplay::greyLevels(shot, onScreen(kFirstHistoryNumber), kHistoryNumberWidth,
                                          kHistoryNumberHeight);
    };
    // The row is there from the dial on; the page is drawn in its own time.
    const std::string history =
        shotOnce("e2e-keys-16-history-long-number",
                 [&](const std::string& s) { return inkRuns(numberArea(s)).size() >= 2; });
    const Grey area = numberArea(history);
    const auto glyphs = inkRuns(area);
    ASSERT_GE(glyphs.size(), 2u);
    // The row ends in dots on the line, far lower than a digit, not in half a digit.
    const int digitHeight = inkHeight(area, glyphs.front().first, glyphs.front().second);
    EXPECT_LE(inkHeight(area, glyphs.back().first, glyphs.back().second) * 3, digitHeight);
    closeProgram();
}

// A session whose runtime folder is gone: the program says why and fails, before any
// window.
TEST(KeyboardEndToEndStart, WithoutItsRuntimeFolderTheProgramSaysWhyAndFails) {
    TempDir folder;
    const std::string missing = (folder.path() / "run-user-gone").string();
    std::string command = "env -u DISPLAY XDG_RUNTIME_DIR=" + missing +
                          " HOME=" + folder.path().string() + " " + PeerProcess::binPath("vocari");
    for (const std::string& field : TestWorld::demoCommandLine()) command += " " + field;
    const std::string output = run(command + " 2>&1; echo \"exit=$?\"");
    EXPECT_NE(output.find("XDG_RUNTIME_DIR"), std::string::npos) << output;
    EXPECT_NE(output.find(missing), std::string::npos) << output;
    EXPECT_NE(output.find("exit=1"), std::string::npos) << output;
}

}  // namespace
}  // namespace vocari::test
