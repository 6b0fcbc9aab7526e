#include "Desktop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "world/PeerProcess.h"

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

Spot keyCentre(char key) {
    const std::string order = "123456789*0#";
    const int index = static_cast<int>(order.find(key));
    return {9 + 116 + (index % 3) * 39 + 16, 119 + 115 + (index / 3) * 33 + 15};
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
    started_ = eventually([&] { return ::stat(socket.c_str(), &info) == 0; }, 10s);
    std::filesystem::create_directories(VOCARI_E2E_SHOT_DIR);
}

VirtualDisplay::~VirtualDisplay() = default;

std::optional<std::pair<Spot, Spot>> VirtualDisplay::windowGeometry(
    const std::string& title) const {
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
    return std::pair{Spot{x, y}, Spot{width, height}};
}

std::optional<Spot> VirtualDisplay::windowOrigin(const std::string& title) const {
    if (auto geometry = windowGeometry(title)) return geometry->first;
    return std::nullopt;
}

int VirtualDisplay::windowCount(const std::string& title) const {
    const std::string ids = run("DISPLAY=" + name_ + " xdotool search --onlyvisible --name '^" +
                                title + "$' 2>/dev/null");
    return static_cast<int>(std::count(ids.begin(), ids.end(), '\n'));
}

std::optional<Spot> VirtualDisplay::windowSize(const std::string& title) const {
    if (auto geometry = windowGeometry(title)) return geometry->second;
    return std::nullopt;
}

void VirtualDisplay::click(Spot origin, Spot at) const {
    run("DISPLAY=" + name_ + " xdotool mousemove " + std::to_string(origin.x + at.x) + " " +
        std::to_string(origin.y + at.y) + " click 1");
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

void VirtualDisplay::key(const std::string& keys) const {
    run("DISPLAY=" + name_ + " xdotool key " + keys);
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

}  // namespace vocari::test
