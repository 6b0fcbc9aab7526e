#pragma once
// What the end-to-end tests drive the real program with: an X server of their own and
// the desktop tools (xdotool, ImageMagick) a person's hands and eyes stand in for.
#include <chrono>
#include <cstdint>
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
    // Clicks the point `at` of a window whose corner is `origin`.
    void click(Spot origin, Spot at) const;
    // Presses the left button at the point `at` of a window whose corner is `origin`,
    // moves the pointer by `by` in a few steps and lets the button go.
    void drag(Spot origin, Spot at, Spot by) const;
    void key(const std::string& keys) const;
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

  private:
    // The corner and the size of the visible window with exactly this title.
    std::optional<std::pair<Spot, Spot>> windowGeometry(const std::string& title) const;

    std::string name_;
    bool started_ = false;
    std::unique_ptr<PeerProcess> server_;
};

}  // namespace vocari::test
