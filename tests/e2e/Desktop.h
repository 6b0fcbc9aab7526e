#pragma once
// What the end-to-end tests drive the real program with: an X server of their own and
// the desktop tools (xdotool, ImageMagick) a person's hands and eyes stand in for.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/Eventually.h"

namespace vocari::test {

class PeerProcess;

// Runs a shell command and gives its standard output.
std::string run(const std::string& command);

struct Spot {
    int x, y;
    bool operator==(const Spot&) const = default;
};

// Points of the main window: the phone page sits at (9, 119).
Spot keyCentre(char key);
inline constexpr Spot kCallButton{9 + 143 + 41, 119 + 248 + 15};
inline constexpr Spot kLargeClose{185 + 36, 418 + 10};
// A pixel of the text on "Moje konto"'s face: dark once the button is enabled, that is
// once the balance is known (its normal and its hover face), grey before.
inline constexpr Spot kAccountButtonText{9 + 10 + 11, 119 + 35 + 9};
inline bool showsEnabledText(const std::string& colour) {
    return colour == "2E351C" || colour == "345210";
}

// The program the tests drive: the build's own, or the one VOCARI_E2E_PROGRAM names (an
// installed copy, which the package check runs the same tests against).
std::string programUnderTest();

// The program's saved profile (settings and call history) under the XDG_CONFIG_HOME it
// was given; empty before the first save. A call the program has taken the end of is
// saved with its duration ("Czas trwania"): a close before that asks about a call.
std::string savedProfile(const std::filesystem::path& configHome);
inline constexpr char kBookedCall[] = "Czas trwania";
// A window's place and size on the screen, in the screen's pixels.
struct Frame {
    int x, y, width, height;
};

// A rectangle of a screenshot as 0xRRGGBB values, row by row.
struct Pixels {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

// The pointer's cursor as the X server shows it, in the screen's pixels.
struct CursorImage {
    int width, height, hotX, hotY;
    bool hotSpotOpaque;  // the hot spot is a pixel of the picture, not of its transparent part
};

// An Xvfb of its own on a free display number, so the test neither needs nor disturbs a
// real display. Screenshots go to the folder the build names for review by eye.
class VirtualDisplay {
  public:
    VirtualDisplay(int width, int height);
    ~VirtualDisplay();
    bool started() const { return started_; }
    const std::string& name() const { return name_; }

    // The top-left corner of the visible window with exactly this title.
    std::optional<Spot> windowOrigin(const std::string& title = "Vocari") const;
    // The width and height of the visible window with exactly this title.
    std::optional<Spot> windowSize(const std::string& title) const;
    // How many visible windows have exactly this title (a message box has the program's).
    int windowCount(const std::string& title) const;
    // Clicks the point `at` of a window whose corner is `origin` (button 3: the right one).
    void click(Spot origin, Spot at, int button = 1) const;
    // Presses the left button at the point `at` of a window whose corner is `origin`,
    // moves the pointer by `by` in a few steps and lets the button go.
    void drag(Spot origin, Spot at, Spot by) const;
    std::optional<Frame> windowFrame(const std::string& title = "Vocari") const;
    // Moves the pointer to the point `at` of a window whose corner is `origin`, and by one
    // pixel more, so the window sees a move over itself and not only an entry.
    void moveTo(Spot origin, Spot at) const;
    std::optional<CursorImage> cursor() const;
    void key(const std::string& keys) const;
    // Gives the keyboard focus to the visible window titled exactly `title` (case counts:
    // the program's boxes carry its file name, its main window the product's name) and
    // presses `keys` there; false when there is no such window. Without a window manager
    // a box that opens as another window closes gets no focus of its own.
    bool keyInto(const std::string& title, const std::string& keys) const;
    // Types the text key by key into the window that has the keyboard focus.
    void type(const std::string& text) const;
    // Brings the window with exactly this title above the others, as a click on it in
    // the task bar would.
    void raise(const std::string& title) const;
    std::string screenshot(const std::string& name) const;
    // The colour of a screen point in a screenshot, as "RRGGBB".
    static std::string colourAt(const std::string& shot, Spot at);
    // The colour a screen point shows now, as "RRGGBB".
    std::string colourNow(Spot at) const;
    // The colours of a screen rectangle now, row by row, each as "RRGGBB".
    std::vector<std::string> coloursNow(Spot corner, Spot size) const;
    // The grey levels (0 black to 255 white) of a width x height area of a screenshot
    // whose top-left corner is `at`, row after row.
    static std::vector<std::vector<int>> greyLevels(const std::string& shot, Spot at, int width,
                                                    int height);

    // The clipboard, filled and read as another program of the desktop would (xclip).
    void setClipboard(const std::string& text) const;
    std::string clipboard() const;
    // The pixels of a rectangle of a screenshot, or of the screen now; empty when it
    // cannot be read. The colour and grey readers above read through these.
    static Pixels region(const std::string& shot, Frame area);
    Pixels regionNow(Frame area) const;

  private:
    std::string name_;
    bool started_ = false;
    std::unique_ptr<PeerProcess> server_;
};

}  // namespace vocari::test
