#include "Desktop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "world/PeerProcess.h"

// Last: Xlib defines names (None, Status...) that clash with the ones above.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace vocari::test {

using namespace std::chrono_literals;

std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

Spot keyCentre(char key) {
    const std::string order = "123456789*0#";
    const int index = static_cast<int>(order.find(key));
    return {9 + 116 + (index % 3) * 39 + 16, 119 + 115 + (index / 3) * 33 + 15};
}

std::string programUnderTest() {
    const char* program = std::getenv("VOCARI_E2E_PROGRAM");
    return program && *program ? program : PeerProcess::binPath("vocari");
}

std::vector<std::string> demoCommandLine() {
    std::vector<std::string> line{"/p1", "0", "0", "12345"};
    for (uint32_t key : kDemoKeys) line.push_back(std::to_string(key));
    return line;
}

VirtualDisplay::VirtualDisplay(int width, int height) {
    // End-to-end tests run side by side: start from a number of this process's own and
    // pass over displays another server holds.
    int number = 100 + ::getpid() % 800;
    for (struct stat info{};
         ::stat(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), &info) == 0;)
        ++number;
    name_ = ":" + std::to_string(number);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    server_ = std::make_unique<PeerProcess>(
        "/usr/bin/Xvfb",
        std::vector<std::string>{name_, "-screen", "0", screen, "-nolisten", "tcp"},
        std::vector<std::string>{});
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    struct stat info {};
    started_ = waitFor([&] { return ::stat(socket.c_str(), &info) == 0; }, 10s);
    std::filesystem::create_directories(VOCARI_E2E_SHOT_DIR);
}

VirtualDisplay::~VirtualDisplay() = default;

std::optional<Frame> VirtualDisplay::windowFrame(const std::string& title) const {
    std::istringstream geometry(run("DISPLAY=" + name_ + " xdotool search --onlyvisible --name '^" +
                                    title + "$' getwindowgeometry --shell 2>/dev/null"));
    int x = -1, y = -1, width = -1, height = -1;
    for (std::string line; std::getline(geometry, line);) {
        if (line.rfind("X=", 0) == 0) x = std::stoi(line.substr(2));
        if (line.rfind("Y=", 0) == 0) y = std::stoi(line.substr(2));
        if (line.rfind("WIDTH=", 0) == 0) width = std::stoi(line.substr(6));
        if (line.rfind("HEIGHT=", 0) == 0) height = std::stoi(line.substr(7));
    }
    if (x < 0 || y < 0 || width < 0 || height < 0) return std::nullopt;
    return Frame{x, y, width, height};
}

std::optional<Spot> VirtualDisplay::windowOrigin(const std::string& title) const {
    if (auto frame = windowFrame(title)) return Spot{frame->x, frame->y};
    return std::nullopt;
}

std::optional<Spot> VirtualDisplay::windowSize(const std::string& title) const {
    if (auto frame = windowFrame(title)) return Spot{frame->width, frame->height};
    return std::nullopt;
}

void VirtualDisplay::click(Spot origin, Spot at, int button) const {
    run("DISPLAY=" + name_ + " xdotool mousemove " + std::to_string(origin.x + at.x) + " " +
        std::to_string(origin.y + at.y) + " click " + std::to_string(button));
    // The program's own timers pick the press up; give them a moment before the next.
    std::this_thread::sleep_for(300ms);
}

void VirtualDisplay::drag(Spot origin, Spot at, Spot by) const {
    const int x = origin.x + at.x, y = origin.y + at.y;
    std::string steps;
    for (int step = 1; step <= 4; ++step)
        steps += " mousemove " + std::to_string(x + by.x * step / 4) + " " +
                 std::to_string(y + by.y * step / 4);
    run("DISPLAY=" + name_ + " xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
        " mousedown 1" + steps + " mouseup 1");
}

void VirtualDisplay::moveTo(Spot origin, Spot at) const {
    const int x = origin.x + at.x, y = origin.y + at.y;
    run("DISPLAY=" + name_ + " xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
        " mousemove " + std::to_string(x + 1) + " " + std::to_string(y));
}

std::optional<CursorImage> VirtualDisplay::cursor() const {
    Display* display = XOpenDisplay(name_.c_str());
    if (display == nullptr) return std::nullopt;
    std::optional<CursorImage> shown;
    if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
        const bool inside = image->xhot < image->width && image->yhot < image->height;
        // Pixels are 32-bit ARGB, one to an unsigned long.
        const unsigned long hot =
            inside ? image->pixels[static_cast<size_t>(image->yhot) * image->width + image->xhot]
                   : 0;
        shown = CursorImage{image->width, image->height, image->xhot, image->yhot,
                            (hot >> 24 & 0xFF) != 0};
        XFree(image);
    }
    XCloseDisplay(display);
    return shown;
}

void VirtualDisplay::key(const std::string& keys) const {
    run("DISPLAY=" + name_ + " xdotool key " + keys);
}

bool VirtualDisplay::keyInto(const std::string& title, const std::string& keys) const {
    // xdotool matches names without regard to case, so each match's name is checked.
    std::istringstream ids(run("DISPLAY=" + name_ + " xdotool search --onlyvisible --name '^" +
                               title + "$' 2>/dev/null"));
    for (std::string id; std::getline(ids, id);) {
        if (run("DISPLAY=" + name_ + " xdotool getwindowname " + id + " 2>/dev/null") !=
            title + "\n")
            continue;
        run("DISPLAY=" + name_ + " xdotool windowfocus --sync " + id + " key " + keys +
            " 2>/dev/null");
        return true;
    }
    return false;
}

void VirtualDisplay::type(const std::string& text) const {
    run("DISPLAY=" + name_ + " xdotool type --delay 60 '" + text + "'");
}

void VirtualDisplay::raise(const std::string& title) const {
    run("DISPLAY=" + name_ + " xdotool search --onlyvisible --name '^" + title +
        "$' windowraise 2>/dev/null");
    std::this_thread::sleep_for(300ms);
}

std::string VirtualDisplay::screenshot(const std::string& name) const {
    const std::string path = std::string(VOCARI_E2E_SHOT_DIR) + "/" + name + ".png";
    run("DISPLAY=" + name_ + " import -window root " + path + " 2>/dev/null");
    std::printf("screenshot: %s\n", path.c_str());
    return path;
}

std::string VirtualDisplay::colourAt(const std::string& shot, Spot at) {
    const std::string hex = run("convert " + shot + " -format '%[hex:p{" + std::to_string(at.x) +
                                "," + std::to_string(at.y) + "}]' info:- 2>/dev/null");
    return hex.substr(0, 6);
}

std::string VirtualDisplay::colourNow(Spot at) const {
    const std::string hex =
        run("DISPLAY=" + name_ + " import -window root -crop 1x1+" + std::to_string(at.x) + "+" +
            std::to_string(at.y) + " -depth 8 -format '%[hex:p{0,0}]' info:- 2>/dev/null");
    return hex.substr(0, 6);
}

std::vector<std::string> VirtualDisplay::coloursNow(Spot corner, Spot size) const {
    // One line a pixel: "x,y: (r,g,b)  #RRGGBB  name".
    std::istringstream text(run("DISPLAY=" + name_ + " import -window root -crop " +
                                std::to_string(size.x) + "x" + std::to_string(size.y) + "+" +
                                std::to_string(corner.x) + "+" + std::to_string(corner.y) +
                                " -depth 8 txt:- 2>/dev/null"));
    std::vector<std::string> colours;
    for (std::string line; std::getline(text, line);) {
        const size_t hash = line.find("  #");
        if (line.rfind('#', 0) != 0 && hash != std::string::npos)
            colours.push_back(line.substr(hash + 3, 6));
    }
    return colours;
}

std::vector<std::vector<int>> VirtualDisplay::greyLevels(const std::string& shot, Spot at,
                                                         int width, int height) {
    const std::string bytes =
        run("convert " + shot + " -crop " + std::to_string(width) + "x" + std::to_string(height) +
            "+" + std::to_string(at.x) + "+" + std::to_string(at.y) +
            " +repage -colorspace Gray -depth 8 gray:- 2>/dev/null");
    std::vector<std::vector<int>> rows;
    if (bytes.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) return rows;
    for (int y = 0; y < height; ++y) {
        std::vector<int>& row = rows.emplace_back();
        for (int x = 0; x < width; ++x)
            row.push_back(static_cast<unsigned char>(bytes[static_cast<size_t>(y * width + x)]));
    }
    return rows;
}

void VirtualDisplay::setClipboard(const std::string& text) const {
    // xclip stays behind to serve the text until another program takes the clipboard;
    // with its output elsewhere, this call does not wait for it.
    run("printf '%s' '" + text + "' | DISPLAY=" + name_ +
        " xclip -selection clipboard >/dev/null 2>&1");
}

std::string VirtualDisplay::clipboard() const {
    return run("DISPLAY=" + name_ + " xclip -selection clipboard -o 2>/dev/null");
}

Pixels VirtualDisplay::region(const std::string& shot, Frame area) {
    const std::string raw = run("convert " + shot + " -crop " + std::to_string(area.width) + "x" +
                                std::to_string(area.height) + "+" + std::to_string(area.x) + "+" +
                                std::to_string(area.y) + " +repage -depth 8 rgb:- 2>/dev/null");
    const size_t count = static_cast<size_t>(area.width) * area.height;
    if (area.width <= 0 || area.height <= 0 || raw.size() != 3 * count) return {};
    Pixels pixels{area.width, area.height, std::vector<uint32_t>(count)};
    for (size_t i = 0; i < count; ++i) {
        const auto byte = [&](size_t k) {
            return static_cast<uint32_t>(static_cast<uint8_t>(raw[k]));
        };
        pixels.rgb[i] = byte(3 * i) << 16 | byte(3 * i + 1) << 8 | byte(3 * i + 2);
    }
    return pixels;
}

}  // namespace vocari::test
