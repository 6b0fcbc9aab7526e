#pragma once
// What the end-to-end tests drive the real program with on Wayland: a headless wlroots
// compositor of their own (sway) with a virtual pointer and keyboard, its window list,
// and screenshots. The same verbs as the X11 desktop, so a test reads the same on both.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Desktop.h"

struct wl_display;
struct wl_registry;
struct wl_proxy;

namespace vocari::test {

// A pointer device of the test's own in the compositor (the virtual pointer protocol of
// wlroots compositors): the compositor treats its moves and buttons as a mouse's, so a
// press can start a compositor's move of the window under it.
class VirtualPointer {
  public:
    // socket: the compositor's socket; extent: the size of its output layout.
    VirtualPointer(const std::string& socket, Spot extent);
    ~VirtualPointer();
    VirtualPointer(const VirtualPointer&) = delete;
    VirtualPointer& operator=(const VirtualPointer&) = delete;
    bool ready() const { return pointer_ != nullptr; }

    void moveTo(Spot at);
    void button(bool pressed);

  private:
    // Sends the frame and waits until the compositor has handled everything before it.
    void commit();

    Spot extent_;
    wl_display* display_ = nullptr;
    wl_proxy* manager_ = nullptr;
    wl_proxy* pointer_ = nullptr;
    unsigned time_ = 0;
};

// A headless sway on an output of the given size, in a folder of its own. sway refuses
// to run as root, so under root it runs as "nobody"; a root client may still connect.
class HeadlessCompositor {
  public:
    HeadlessCompositor(int width, int height);
    ~HeadlessCompositor();
    // Empty when the compositor is up; otherwise why it could not start.
    const std::string& failure() const { return failure_; }
    // Empty when the test's pointer and keyboard are in the compositor; otherwise why not.
    const std::string& inputFailure() const { return inputFailure_; }
    // For WAYLAND_DISPLAY: the socket's absolute path.
    const std::string& socket() const { return socket_; }

    // The top-left corner and the size of the window with exactly this title, as the
    // compositor has placed it; nothing while no such window is mapped.
    std::optional<Spot> windowOrigin(const std::string& title = "Vocari") const;
    std::optional<Spot> windowSize(const std::string& title) const;
    struct Window {
        Spot origin, size;
        bool focused;
    };
    // The mapped windows with exactly this title, the oldest first.
    std::vector<Window> windows(const std::string& title) const;
    void click(Spot origin, Spot at);
    // Presses at `at` of a window whose corner is `origin`, holds the button a moment as a
    // hand does, moves by `by` in a few steps and lets go.
    void drag(Spot origin, Spot at, Spot by);
    // Key names as wtype knows them ("Return", "y").
    void key(const std::string& name) const;
    void type(const std::string& text) const;
    std::string screenshot(const std::string& name) const;
    std::string colourNow(Spot at) const;

  private:
    std::string client(const std::string& command) const;

    Spot output_;
    std::filesystem::path folder_;
    std::string socket_, ipc_, failure_, inputFailure_;
    std::unique_ptr<PeerProcess> server_;
    std::unique_ptr<VirtualPointer> pointer_;
    std::unique_ptr<PeerProcess> keyboard_;
};

}  // namespace vocari::test
