// The real program at 100 %, 150 % and 200 % (QT_SCALE_FACTOR) under its own virtual
// display: every page and the web-service window are saved as screenshots at each
// scale for review, the windows keep their size in logical pixels, the logo's hand
// cursor has the scale's size with its hot spot on the finger, and at 200 % the skin's
// drawn edges are those of images rendered for 2x, not the 1x bitmaps doubled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Desktop.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"
#include "world/PeerProcess.h"
#include "world/TestWorld.h"

namespace vocari::test {
namespace {

using namespace std::chrono_literals;

// A skin picture of a window, in the window's logical pixels.
struct Picture {
    const char* what;
    Frame place;
};

// Pictures of the main window with anti-aliased edges of their own (text, curves), away
// from anything the program draws at run time; the phone page sits at (9, 119).
const Picture kMainPictures[] = {
    {"title image 298", {7, 3, 123, 19}},
    {"phone logo 176", {9 + 14, 119 + 187, 72, 69}},
    {"call button 261", {9 + 143, 119 + 248, 83, 30}},
    {"dial key 5 (192)", {9 + 116 + 39, 119 + 115 + 33, 32, 30}},
    {"options tab 330", {9 + 62, 73, 62, 46}},
};

// Of the 2 x 2 blocks of device pixels (aligned with the window's corner) where the
// picture changes from one block to the next along a row, the share whose four pixels
// are one colour. A 1x image shown doubled gives 1 exactly: each of its pixels is such
// a block. An image rendered for 2x has its edge steps at device pixels, inside blocks.
double doubledShare(const Pixels& pixels) {
    int edges = 0, uniform = 0;
    for (int y = 0; y + 1 < pixels.height; y += 2) {
        for (int x = 0; x + 3 < pixels.width; x += 2) {
            const uint32_t c = pixels.at(x, y);
            if (c == pixels.at(x + 2, y)) continue;  // no change towards the next block
            ++edges;
            if (c == pixels.at(x + 1, y) && c == pixels.at(x, y + 1) &&
                c == pixels.at(x + 1, y + 1))
                ++uniform;
        }
    }
    return edges == 0 ? 1.0 : static_cast<double>(uniform) / edges;
}

// QT_SCALE_FACTOR as a person would write it: "1", "1.5", "2".
std::string factorText(double scale) {
    std::ostringstream text;
    text << scale;
    return text.str();
}

class ScaleEndToEndTest : public ::testing::TestWithParam<double> {
  protected:
    ScaleEndToEndTest()
        : home_("HOME", folder_.path().string()),
          config_("XDG_CONFIG_HOME", (folder_.path() / "config").string()),
          cache_("XDG_CACHE_HOME", (folder_.path() / "cache").string()),
          runtime_("XDG_RUNTIME_DIR", folder_.path().string()),
          sandbox_("QTWEBENGINE_DISABLE_SANDBOX", ::geteuid() == 0 ? "1" : "0"),
          platform_("QT_QPA_PLATFORM", "xcb"),
          flags_("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu"),
          scaleFactor_("QT_SCALE_FACTOR", factorText(GetParam())),
          // The same 1024 x 768 desktop in logical pixels at every scale.
          display_(device(1024), device(768)) {}

    // A length in logical pixels, in the screen's pixels.
    static int device(int logical) { return static_cast<int>(std::lround(logical * GetParam())); }
    std::string shotName(const std::string& what) const {
        return "e2e-scale-" + std::to_string(device(100)) + "-" + what;
    }
    // Clicks a point given in the window's logical pixels.
    void click(Spot origin, Spot logical) {
        display_.click(origin, {device(logical.x), device(logical.y)});
    }
    Pixels picture(const std::string& shot, const Frame& window, const Frame& place) const {
        return VirtualDisplay::region(shot, {window.x + device(place.x), window.y + device(place.y),
                                             device(place.width), device(place.height)});
    }
    // At 200 %, each picture's edges must be the 2x image's own.
    void expectSharp(const std::string& shot, const Frame& window, const Picture& picture) {
        if (GetParam() != 2.0) return;
        const Pixels pixels = this->picture(shot, window, picture.place);
        ASSERT_EQ(pixels.rgb.size(),
                  static_cast<size_t>(device(picture.place.width)) * device(picture.place.height))
            << picture.what;
        const double share = doubledShare(pixels);
        std::printf("%s: %.2f of its edge blocks are doubled pixels\n", picture.what, share);
        EXPECT_LT(share, 0.5) << picture.what << " looks like the 1x image doubled";
    }

    TempDir folder_;
    ScopedEnv home_, config_, cache_, runtime_, sandbox_, platform_, flags_, scaleFactor_;
    VirtualDisplay display_;
};

TEST_P(ScaleEndToEndTest, PagesWebWindowAndLogoCursorAtTheScreensScale) {
    TestWorld world;
    ASSERT_TRUE(display_.started());
    std::vector<std::unique_ptr<ScopedEnv>> environment;
    environment.push_back(std::make_unique<ScopedEnv>("DISPLAY", display_.name()));
    for (const auto& [name, value] : world.environment())
        environment.push_back(std::make_unique<ScopedEnv>(name, value));

    PeerProcess program(PeerProcess::binPath("vocari"), TestWorld::demoCommandLine(), {});
    ASSERT_TRUE(eventually([&] { return world.iax().isRegistered("12345"); }, 30s))
        << "never registered";
    std::optional<Frame> main;
    ASSERT_TRUE(
        eventually([&] { return (main = display_.windowFrame("Vocari")).has_value(); }, 20s));
    auto served = [&](const std::string& line) {
        const auto log = world.account().log();
        return std::find(log.begin(), log.end(), line) != log.end();
    };
    // The account buttons come alive once the balance is known, long before the tabs
    // below are through.
    ASSERT_TRUE(eventually([&] { return served("command getCredits 12345"); }, 30s))
        << "the balance was never asked for";
    const Spot origin{main->x, main->y};
    EXPECT_EQ(main->width, device(264));
    EXPECT_EQ(main->height, device(444));

    const std::string phone = display_.screenshot(shotName("1-phone"));
    for (const Picture& picture : kMainPictures) expectSharp(phone, *main, picture);

    // Over the logo the pointing hand, as large as the scale, its hot spot on the finger.
    display_.moveTo(origin, {device(9 + 40), device(119 + 215)});
    std::optional<CursorImage> hand;
    EXPECT_TRUE(eventually(
        [&] { return (hand = display_.cursor()) && hand->width == device(32) && hand->hotY == 0; },
        10s))
        << "no hand cursor of " << device(32) << " pixels over the logo";
    if (hand) {
        EXPECT_EQ(hand->hotX, device(7));
        EXPECT_TRUE(hand->hotSpotOpaque) << "the hot spot is beside the finger";
    }
    // The tabs, at (40, 96) and every 62 pixels to the right.
    click(origin, {102, 96});
    display_.screenshot(shotName("2-options"));
    click(origin, {164, 96});
    const std::string accountShot = display_.screenshot(shotName("3-account"));
    expectSharp(accountShot, *main, {"account page logo 239", {9 + 15, 119 + 189, 211, 88}});
    click(origin, {226, 96});
    display_.screenshot(shotName("4-history"));
    click(origin, {40, 96});

    // "Moje konto" on the phone page opens the web-service window.
    click(origin, {9 + 10 + 30, 119 + 35 + 10});
    ASSERT_TRUE(eventually([&] { return served("page myAccount 12345"); }, 30s))
        << testing::PrintToString(world.account().log());
    std::optional<Frame> web;
    ASSERT_TRUE(
        eventually([&] { return (web = display_.windowFrame("RarAduzav")).has_value(); }, 20s));
    // Mapped is not yet painted: the shot waits for the skin's title image.
    std::string webShot;
    eventually([&] {
        webShot = display_.screenshot(shotName("5-web-service"));
        const Pixels title = picture(webShot, *web, {7, 3, 74, 19});
        return std::any_of(title.rgb.begin(), title.rgb.end(),
                           [&](uint32_t c) { return c != title.rgb.front(); });
    });
    EXPECT_EQ(web->width, device(600));
    const int webHeight = static_cast<int>(std::lround(web->height / GetParam()));
    expectSharp(webShot, *web, {"web window title 333", {7, 3, 74, 19}});
    expectSharp(webShot, *web, {"web window close 242", {600 - 79, webHeight - 26, 73, 21}});
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaleEndToEndTest, ::testing::Values(1.0, 1.5, 2.0),
                         [](const auto& info) {
                             return std::to_string(std::lround(100 * info.param));
                         });

}  // namespace
}  // namespace vocari::test
