/*
 * Runs a headless sway in a temporary folder of its own, as "nobody" under root, and waits until
 * its Wayland socket and IPC socket exist and swaymsg answers. It then connects the test's inputs:
 * a virtual pointer through the wlroots protocol tables declared here, and a long-running wtype
 * process whose keyboard stays in the seat. Every query and most actions go through client(),
 * which runs swaymsg, wtype, grim or convert with the compositor's sockets in the environment.
 * Window places come from parsing swaymsg's JSON tree. Teardown closes the inputs before the
 * compositor, then deletes the folder.
 */
#include "WaylandDesktop.h"

#include <linux/input-event-codes.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "world/PeerProcess.h"

namespace vocari::test {
namespace {

using namespace std::chrono_literals;

// The virtual pointer protocol of wlroots compositors, written out as its generated code
// would be: no package ships its description for clients.
extern const wl_interface kVirtualPointerInterface;
// Argument interfaces of create_virtual_pointer: a nullable seat, then the new pointer object.
const wl_interface* kCreateTypes[] = {&wl_seat_interface, &kVirtualPointerInterface};
// Five null entries cover the most arguments any pointer request has (motion_absolute), none of
// which is an object.
const wl_interface* kNoTypes[5] = {};
const wl_message kManagerRequests[] = {
    {"create_virtual_pointer", "?on", kCreateTypes},
    {"destroy", "", nullptr},
};
// The position of each request in this table is its opcode: motion_absolute 1, button 2, frame 4,
// destroy 8.
const wl_message kPointerRequests[] = {
    {"motion", "uff", kNoTypes},   {"motion_absolute", "uuuuu", kNoTypes},
    {"button", "uuu", kNoTypes},   {"axis", "uuf", kNoTypes},
    {"frame", "", nullptr},        {"axis_source", "u", kNoTypes},
    {"axis_stop", "uu", kNoTypes}, {"axis_discrete", "uufi", kNoTypes},
    {"destroy", "", nullptr},
};
// Version 1, two requests, no events; onGlobal binds it at version 1.
const wl_interface kManagerInterface = {
    "zwlr_virtual_pointer_manager_v1", 1, 2, kManagerRequests, 0, nullptr};
const wl_interface kVirtualPointerInterface = {"zwlr_virtual_pointer_v1", 1, 9,
                                               kPointerRequests,          0, nullptr};
// These must stay equal to the indexes in kPointerRequests, or the compositor receives a different
// request.
enum PointerRequest : uint32_t { MotionAbsolute = 1, Button = 2, Frame = 4, Destroy = 8 };

// data points at the constructor's manager_, so binding the matching global fills it in; every
// other global is ignored.
void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    if (std::strcmp(interface, kManagerInterface.name) == 0)
        *static_cast<wl_proxy**>(data) =
            static_cast<wl_proxy*>(wl_registry_bind(registry, name, &kManagerInterface, 1));
}
void onGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

// Each quote closes the quoted run, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

// If the connection fails, display_ stays null and ready() stays false.
VirtualPointer::VirtualPointer(const std::string& socket, Spot extent) : extent_(extent) {
    display_ = wl_display_connect(socket.c_str());
    if (!display_) return;
    wl_registry* registry = wl_display_get_registry(display_);
    wl_registry_add_listener(registry, &kRegistryListener, &manager_);
    // The round trip makes the compositor announce its globals and onGlobal run before manager_ is
    // tested.
    wl_display_roundtrip(display_);
    wl_registry_destroy(registry);
    // Without the manager, pointer_ stays null and moveTo and button do nothing.
    if (!manager_) return;
    // No seat named: the compositor's default one.
    pointer_ = wl_proxy_marshal_flags(manager_, 0, &kVirtualPointerInterface,
                                      wl_proxy_get_version(manager_), 0, nullptr, nullptr);
    // Makes the compositor create the device before the first motion arrives.
    wl_display_roundtrip(display_);
}

// The destroy flag sends the request and frees the proxy in one step. The flush delivers it before
// the connection closes.
VirtualPointer::~VirtualPointer() {
    if (pointer_)
        wl_proxy_marshal_flags(pointer_, Destroy, nullptr, wl_proxy_get_version(pointer_),
                               WL_MARSHAL_FLAG_DESTROY);
    if (manager_) wl_proxy_destroy(manager_);
    if (display_) {
        wl_display_flush(display_);
        wl_display_disconnect(display_);
    }
}

// Has no null check of its own; both callers test pointer_ first.
void VirtualPointer::commit() {
    wl_proxy_marshal_flags(pointer_, PointerRequest::Frame, nullptr, wl_proxy_get_version(pointer_),
                           0);
    wl_display_roundtrip(display_);
}

void VirtualPointer::moveTo(Spot at) {
    if (!pointer_) return;
    // The compositor maps x / x-extent onto its layout: (300, 200) on 1024 x 768 is 300/1024
    // across. time_ rises 10 ms per event so events stay in order.
    wl_proxy_marshal_flags(pointer_, MotionAbsolute, nullptr, wl_proxy_get_version(pointer_), 0,
                           time_ += 10, static_cast<uint32_t>(at.x), static_cast<uint32_t>(at.y),
                           static_cast<uint32_t>(extent_.x), static_cast<uint32_t>(extent_.y));
    commit();
}

void VirtualPointer::button(bool pressed) {
    if (!pointer_) return;
    // State 1 presses the left button, 0 releases it.
    wl_proxy_marshal_flags(pointer_, Button, nullptr, wl_proxy_get_version(pointer_), 0,
                           time_ += 10, uint32_t{BTN_LEFT}, uint32_t{pressed ? 1u : 0u});
    commit();
}

HeadlessCompositor::HeadlessCompositor(int width, int height) : output_{width, height} {
    std::string pattern = "/tmp/vocari-sway-XXXXXX";
    // mkdtemp replaces the X's in place; any failure here leaves failure_ set and skips all later
    // steps.
    if (!::mkdtemp(pattern.data())) {
        failure_ = "no folder for the compositor";
        return;
    }
    folder_ = pattern;
    const bool root = ::geteuid() == 0;
    // Whoever the compositor runs as reads its configuration and owns its sockets.
    ::chmod(folder_.c_str(), 0755);
    const std::filesystem::path runtime = folder_ / "run";
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    const passwd* nobody = ::getpwnam("nobody");
    // Only under root must the runtime folder belong to nobody; otherwise the lookup's result is
    // unused.
    if (root && (!nobody || ::chown(runtime.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)) {
        failure_ = "cannot hand the compositor's folder to nobody";
        return;
    }
    const std::filesystem::path config = folder_ / "config";
    // A fixed output at 0,0 makes window origins screen coordinates, which colourNow and grim use
    // directly.
    std::ofstream(config) << "xwayland disable\n"
                          << "output HEADLESS-1 resolution " << width << "x" << height
                          << " position 0 0\n"
                          << "default_border none\ndefault_floating_border none\n"
                          // Windows keep the size they ask for, as on a desktop.
                          << "for_window [app_id=\".*\"] floating enable\n"
                          << "focus_follows_mouse no\n";
    ::chmod(config.c_str(), 0644);

    if (::access("/usr/bin/sway", X_OK) != 0) {
        failure_ = "sway is not installed";
        return;
    }
    std::vector<std::string> arguments{"-c", config.string()};
    std::string program = "/usr/bin/sway";
    // nobody is non-null here, since the root check above returned otherwise; setpriv switches to
    // its uid and gid, drops groups and runs sway after "--".
    if (root) {
        arguments.insert(arguments.begin(), {"--reuid=" + std::to_string(nobody->pw_uid),
                                             "--regid=" + std::to_string(nobody->pw_gid),
                                             "--clear-groups", "--", program});
        program = "/usr/bin/setpriv";
    }
    // The sockets go into runtime. The empty WAYLAND_DISPLAY and DISPLAY keep sway from nesting
    // inside the session the tests run in.
    server_ = std::make_unique<PeerProcess>(
        program, arguments,
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime.string(), "HOME=" + folder_.string(),
                                 "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                                 "WLR_RENDERER=pixman", "WAYLAND_DISPLAY=", "DISPLAY="});
    // Either socket may appear first, so both are looked for on every poll.
    const bool up = eventually(
        [&] {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(runtime, error)) {
                const std::string name = entry.path().filename().string();
                // A name with a dot is the socket's lock file, not the socket.
                if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos)
                    socket_ = entry.path().string();
                if (name.rfind("sway-ipc.", 0) == 0) ipc_ = entry.path().string();
            }
            // The sockets existing is not enough; sway must also answer over IPC.
            return !socket_.empty() && !ipc_.empty() &&
                   client("swaymsg -t get_version").find("\"major\"") != std::string::npos;
        },
        20s);
    if (!up) {
        failure_ = "sway did not start on a headless output";
        return;
    }
    pointer_ = std::make_unique<VirtualPointer>(socket_, output_);
    // The compositor is up but cannot take input, which is reported apart from failure_.
    if (!pointer_->ready()) inputFailure_ = "the compositor offers no virtual pointer";
    // A keyboard that is there all along, as on a desktop: a key typed by a keyboard that
    // only comes with it may reach the program before it has taken the keyboard in.
    keyboard_ =
        std::make_unique<PeerProcess>("/usr/bin/wtype", std::vector<std::string>{"-s", "86400000"},
                                      std::vector<std::string>{"WAYLAND_DISPLAY=" + socket_});
    // wtype sleeping 86400000 ms keeps its keyboard in the seat; get_seats lists it once
    // registered.
    if (!eventually(
            [&] {
                return client("swaymsg -t get_seats").find("\"keyboard\"") != std::string::npos;
            },
            10s))
        inputFailure_ = "the compositor offers no virtual keyboard";
    // Created here so that screenshot's grim has a folder to write into.
    std::filesystem::create_directories(VOCARI_E2E_SHOT_DIR);
}

// The inputs disconnect while the compositor still runs; a failed removal is ignored through the
// error code.
HeadlessCompositor::~HeadlessCompositor() {
    keyboard_.reset();
    pointer_.reset();
    server_.reset();
    std::error_code error;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
}

// Standard error is discarded, so only the command's standard output comes back.
std::string HeadlessCompositor::client(const std::string& command) const {
    return run("WAYLAND_DISPLAY=" + shellQuote(socket_) + " SWAYSOCK=" + shellQuote(ipc_) + " " +
               command + " 2>/dev/null");
}

// Only nodes with a numeric pid and exactly this title count; containers are searched through both
// tiled and floating children. Output that fails to parse gives no windows.
std::vector<HeadlessCompositor::Window> HeadlessCompositor::windows(
    const std::string& title) const {
    const QJsonDocument tree =
        QJsonDocument::fromJson(QByteArray::fromStdString(client("swaymsg -t get_tree")));
    std::vector<Window> found;
    std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& node) {
        if (node.value("pid").isDouble() &&
            node.value("name").toString() == QString::fromStdString(title)) {
            const QJsonObject rect = node.value("rect").toObject();
            found.push_back({{rect.value("x").toInt(), rect.value("y").toInt()},
                             {rect.value("width").toInt(), rect.value("height").toInt()},
                             node.value("focused").toBool()});
        }
        for (const char* children : {"nodes", "floating_nodes"})
            for (const QJsonValue child : node.value(children).toArray()) walk(child.toObject());
    };
    walk(tree.object());
    return found;
}

// With several matches, the first found in the tree is used.
std::optional<Spot> HeadlessCompositor::windowOrigin(const std::string& title) const {
    const auto found = windows(title);
    if (found.empty()) return std::nullopt;
    return found.front().origin;
}

std::optional<Spot> HeadlessCompositor::windowSize(const std::string& title) const {
    const auto found = windows(title);
    if (found.empty()) return std::nullopt;
    return found.front().size;
}

// Each move and button event waits for its round trip before the next.
void HeadlessCompositor::click(Spot origin, Spot at) {
    pointer_->moveTo({origin.x + at.x, origin.y + at.y});
    pointer_->button(true);
    pointer_->button(false);
    // The program's own timers pick the press up; give them a moment before the next.
    std::this_thread::sleep_for(300ms);
}

void HeadlessCompositor::drag(Spot origin, Spot at, Spot by) {
    const Spot start{origin.x + at.x, origin.y + at.y};
    pointer_->moveTo(start);
    pointer_->button(true);
    // The program asks the compositor for the move when it handles the press; a hand
    // that moved on at once would already have let go by then.
    std::this_thread::sleep_for(1s);
    // Four steps with integer division: by (-200, 60) passes (-50, 15), (-100, 30), (-150, 45) and
    // ends at (-200, 60).
    for (int step = 1; step <= 4; ++step)
        pointer_->moveTo({start.x + by.x * step / 4, start.y + by.y * step / 4});
    pointer_->button(false);
}

void HeadlessCompositor::key(const std::string& name) const { client("wtype -k " + name); }

void HeadlessCompositor::type(const std::string& text) const {
    // 60 ms between keys; "--" keeps text starting with "-" from being read as an option.
    client("wtype -d 60 -- " + shellQuote(text));
}

std::string HeadlessCompositor::screenshot(const std::string& name) const {
    const std::string path = std::string(VOCARI_E2E_SHOT_DIR) + "/" + name + ".png";
    client("grim " + shellQuote(path));
    // The path is printed so the test log shows where each screenshot went.
    std::printf("screenshot: %s\n", path.c_str());
    return path;
}

// grim captures a single pixel and convert prints its hex colour; the first six characters keep
// RGB and drop any alpha, so "EEF0D8FF" gives "EEF0D8", and no output gives an empty string.
std::string HeadlessCompositor::colourNow(Spot at) const {
    const std::string hex =
        client("grim -g '" + std::to_string(at.x) + "," + std::to_string(at.y) +
               " 1x1' - | convert png:- -depth 8 -format '%[hex:p{0,0}]' info:-");
    return hex.substr(0, 6);
}

}  // namespace vocari::test
