/*
 * Drives a private Xvfb display entirely through shell commands: each action builds an xdotool,
 * ImageMagick or xclip command line prefixed with DISPLAY=name_ and hands it to run, which returns
 * the command's standard output. The constructor comes first: name_ stays empty until Xvfb reports
 * its display number, and started() tells tests whether it did. Window queries parse xdotool's
 * shell-style geometry into a Frame. Pixel readers crop a rectangle out of a screenshot file or
 * the live screen as raw bytes and unpack them into Pixels or grey rows, which the colour helpers
 * turn into "RRGGBB" text.
 */
#include "Desktop.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "world/PeerProcess.h"

// Last: Xlib defines names (None, Status...) that clash with the ones above.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace vocari::test {

using namespace std::chrono_literals;

// Reads the pipe 256 bytes at a time until fread returns 0. When popen fails the result is an
// empty string, and the command's exit status is never looked at.
std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

// The index into the keypad order gives column index % 3 and row index / 3. For example, '5' has
// index 4, so column 1 and row 1, giving x = 9+116+39+16 = 180 and y = 119+115+33+15 = 282.
Spot keyCentre(char key) {
    const std::string order = "123456789*0#";
    const int index = static_cast<int>(order.find(key));
    return {9 + 116 + (index % 3) * 39 + 16, 119 + 115 + (index / 3) * 33 + 15};
}

std::string programUnderTest() {
    const char* program = std::getenv("VOCARI_E2E_PROGRAM");
    // An unset or empty variable both fall back to the build's own binary.
    return program && *program ? program : PeerProcess::binPath("vocari");
}

std::string savedProfile(const std::filesystem::path& configHome) {
    std::ifstream profile(configHome / "vocari" / "vocari.ini");
    // A missing file leaves the stream failed, so the result is empty.
    return std::string((std::istreambuf_iterator<char>(profile)), {});
}

VirtualDisplay::VirtualDisplay(int width, int height) {
    // End-to-end tests run side by side: the server takes a free display itself (its lock
    // file is made atomically) and tells its number once it accepts clients, so two tests
    // that look at the same moment cannot pick the same one.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    server_ = std::make_unique<PeerProcess>(
        "/usr/bin/Xvfb",
        std::vector<std::string>{"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"},
        std::vector<std::string>{});
    // With -displayfd 1, Xvfb writes its display number as a line on its standard output, which is
    // read here with a ten-second limit.
    const auto number = server_->readLine(10s);
    // Only a non-empty, all-digit line counts as a start; otherwise name_ stays empty and every
    // later command runs with an empty DISPLAY.
    started_ =
        number && !number->empty() && number->find_first_not_of("0123456789") == std::string::npos;
    if (started_) name_ = ":" + *number;
    // The screenshot folder is created even when the server did not start.
    std::filesystem::create_directories(VOCARI_E2E_SHOT_DIR);
}

VirtualDisplay::~VirtualDisplay() = default;

// The ^ and $ anchors make the name match the whole title. If several windows match, each later
// X=, Y=, WIDTH= or HEIGHT= line overwrites the earlier one, so the last window's values win.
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
    // A missing field gives nullopt, and so does a negative position, such as a window pushed
    // partly off the left or top edge.
    if (x < 0 || y < 0 || width < 0 || height < 0) return std::nullopt;
    return Frame{x, y, width, height};
}

std::optional<Spot> VirtualDisplay::windowOrigin(const std::string& title) const {
    if (auto frame = windowFrame(title)) return Spot{frame->x, frame->y};
    return std::nullopt;
}

int VirtualDisplay::windowCount(const std::string& title) const {
    const std::string ids = run("DISPLAY=" + name_ + " xdotool search --onlyvisible --name '^" +
                                title + "$' 2>/dev/null");
    // xdotool prints one id per line, so counting newlines counts windows; this is zero when
    // nothing matches or the command fails.
    return static_cast<int>(std::count(ids.begin(), ids.end(), '\n'));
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

// The pointer reaches the target in four quarter steps, using integer division that truncates
// toward zero. For example, by = (40, -10) moves by (10,-2), (20,-5), (30,-7) and (40,-10). Unlike
// click, there is no pause afterwards.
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

// Each call opens its own X connection and closes it before returning. The result is nullopt when
// the display cannot be opened or XFixes gives no image.
std::optional<CursorImage> VirtualDisplay::cursor() const {
    Display* display = XOpenDisplay(name_.c_str());
    if (display == nullptr) return std::nullopt;
    std::optional<CursorImage> shown;
    if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
        // A hot spot outside the picture is read as pixel value 0 and so counts as transparent.
        const bool inside = image->xhot < image->width && image->yhot < image->height;
        // Pixels are 32-bit ARGB, one to an unsigned long.
        const unsigned long hot =
            inside ? image->pixels[static_cast<size_t>(image->yhot) * image->width + image->xhot]
                   : 0;
        // The hot spot is opaque when the alpha byte, bits 24 to 31 of the pixel, is not zero.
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
        // getwindowname prints the name followed by a newline, so the comparison is with title
        // plus "\n".
        if (run("DISPLAY=" + name_ + " xdotool getwindowname " + id + " 2>/dev/null") !=
            title + "\n")
            continue;
        // windowfocus --sync waits until the focus has really moved before the keys are sent; only
        // the first exact match receives them.
        run("DISPLAY=" + name_ + " xdotool windowfocus --sync " + id + " key " + keys +
            " 2>/dev/null");
        return true;
    }
    return false;
}

void VirtualDisplay::type(const std::string& text) const {
    // Keys are sent 60 ms apart.
    run("DISPLAY=" + name_ + " xdotool type --delay 60 '" + text + "'");
}

void VirtualDisplay::raise(const std::string& title) const {
    run("DISPLAY=" + name_ + " xdotool search --onlyvisible --name '^" + title +
        "$' windowraise 2>/dev/null");
    std::this_thread::sleep_for(300ms);
}

std::string VirtualDisplay::screenshot(const std::string& name) const {
    const std::string path = std::string(VOCARI_E2E_SHOT_DIR) + "/" + name + ".png";
    // The path is printed and returned even if import failed to write the file.
    run("DISPLAY=" + name_ + " import -window root " + path + " 2>/dev/null");
    std::printf("screenshot: %s\n", path.c_str());
    return path;
}

namespace {

// The bytes of one rectangle of a picture, 8 bits a channel: `picture` is the command
// that gives the picture (a screenshot's file read with convert, or the screen now read
// with import); `output` is ImageMagick's raw format with any options before it.
std::string cropped(const std::string& picture, Frame area, const std::string& output) {
    // +repage drops the crop offset so only the rectangle is written, -depth 8 gives one byte per
    // channel, and ":-" sends the raw bytes to standard output.
    return run(picture + " -crop " + std::to_string(area.width) + "x" +
               std::to_string(area.height) + "+" + std::to_string(area.x) + "+" +
               std::to_string(area.y) + " +repage -depth 8 " + output + ":- 2>/dev/null");
}

Pixels rgbPixels(const std::string& raw, Frame area) {
    const size_t count = static_cast<size_t>(area.width) * area.height;
    // A size mismatch, including no bytes at all from a failed command, or a zero or negative area
    // gives empty Pixels.
    if (area.width <= 0 || area.height <= 0 || raw.size() != 3 * count) return {};
    Pixels pixels{area.width, area.height, std::vector<uint32_t>(count)};
    for (size_t i = 0; i < count; ++i) {
        const auto byte = [&](size_t k) {
            return static_cast<uint32_t>(static_cast<uint8_t>(raw[k]));
        };
        // Three bytes per pixel in R, G, B order are packed into one value; for example, bytes 2E
        // 35 1C become 0x2E351C.
        pixels.rgb[i] = byte(3 * i) << 16 | byte(3 * i + 1) << 8 | byte(3 * i + 2);
    }
    return pixels;
}

std::string hex(uint32_t rgb) {
    char text[8];
    // Masking to 24 bits keeps the text at six digits, which together with the terminator fits the
    // eight-byte buffer.
    std::snprintf(text, sizeof text, "%06X", rgb & 0xFFFFFFu);
    return text;
}

// The saved file is read with convert as the picture source for cropped.
std::string shotFile(const std::string& shot) { return "convert " + shot; }

}  // namespace

Pixels VirtualDisplay::region(const std::string& shot, Frame area) {
    return rgbPixels(cropped(shotFile(shot), area, "rgb"), area);
}

Pixels VirtualDisplay::regionNow(Frame area) const {
    return rgbPixels(cropped("DISPLAY=" + name_ + " import -window root", area, "rgb"), area);
}

std::string VirtualDisplay::colourAt(const std::string& shot, Spot at) {
    const Pixels pixel = region(shot, {at.x, at.y, 1, 1});
    // An empty string means the pixel could not be read.
    return pixel.rgb.empty() ? std::string() : hex(pixel.rgb[0]);
}

std::string VirtualDisplay::colourNow(Spot at) const {
    const Pixels pixel = regionNow({at.x, at.y, 1, 1});
    return pixel.rgb.empty() ? std::string() : hex(pixel.rgb[0]);
}

std::vector<std::string> VirtualDisplay::coloursNow(Spot corner, Spot size) const {
    std::vector<std::string> colours;
    // Yields no colours when the region could not be read.
    for (uint32_t rgb : regionNow({corner.x, corner.y, size.x, size.y}).rgb)
        colours.push_back(hex(rgb));
    return colours;
}

std::vector<std::vector<int>> VirtualDisplay::greyLevels(const std::string& shot, Spot at,
                                                         int width, int height) {
    const std::string bytes =
        cropped(shotFile(shot), {at.x, at.y, width, height}, "-colorspace Gray gray");
    std::vector<std::vector<int>> rows;
    // The gray format has one byte per pixel, so anything other than width × height bytes gives no
    // rows.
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
    // -o prints the clipboard's current contents; the result is empty when nothing could be read.
    return run("DISPLAY=" + name_ + " xclip -selection clipboard -o 2>/dev/null");
}

}  // namespace vocari::test
