// The memory a process tree holds by itself: its resident pages, each physical page
// counted once however many of the tree's processes map it. Prints that figure and the
// tree's PSS, in kB, on one line.
//
// PSS splits a shared page among every process on the machine that maps it, so the same
// tree reads half as much while another copy of the program (or of the web engine)
// happens to run beside it. Counting the tree's distinct pages gives what the tree costs
// alone, whatever else runs. It needs the pages' physical frame numbers, which the kernel
// shows only to root (CAP_SYS_ADMIN); without them the first figure is "-".
//
// Usage: bench_tree_memory <pid>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kPresent = uint64_t{1} << 63;
constexpr uint64_t kSwapped = uint64_t{1} << 62;
constexpr uint64_t kFrameMask = (uint64_t{1} << 55) - 1;

std::vector<int> children(int pid) {
    std::vector<int> result;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    // The children of every thread: a process started from a thread other than the
    // main one is listed only under that thread.
    if (auto* dir = ::opendir(tasks.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream list(tasks + entry->d_name + "/children");
            int child = 0;
            while (list >> child) result.push_back(child);
        }
        ::closedir(dir);
    }
    return result;
}

struct Mapping {
    uint64_t start = 0;
    uint64_t end = 0;
};

// The mappings with resident pages, and the process's PSS in kB. A process that ended
// meanwhile gives nothing.
std::vector<Mapping> residentMappings(int pid, long& pssKb) {
    std::vector<Mapping> mappings;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    Mapping current;
    while (std::getline(smaps, line)) {
        if (line.empty()) continue;
        const char first = line[0];
        const bool isRange = (first >= '0' && first <= '9') || (first >= 'a' && first <= 'f');
        if (isRange && line.find('-') < line.find(' ')) {
            std::istringstream range(line);
            char dash = 0;
            range >> std::hex >> current.start >> dash >> current.end;
        } else if (line.rfind("Rss:", 0) == 0) {
            if (std::strtol(line.c_str() + 4, nullptr, 10) > 0) mappings.push_back(current);
        } else if (line.rfind("Pss:", 0) == 0) {
            pssKb += std::strtol(line.c_str() + 4, nullptr, 10);
        }
    }
    return mappings;
}

// Appends the frame numbers of the resident pages; false when the kernel hides them.
bool addFrames(int pid, const std::vector<Mapping>& mappings, std::vector<uint64_t>& frames) {
    const std::string path = "/proc/" + std::to_string(pid) + "/pagemap";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // ended meanwhile
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    bool visible = true;
    std::vector<uint64_t> entries;
    for (const Mapping& mapping : mappings) {
        const uint64_t pages = (mapping.end - mapping.start) / pageSize;
        entries.resize(pages);
        const off_t offset = static_cast<off_t>(mapping.start / pageSize * sizeof(uint64_t));
        const ssize_t got = ::pread(fd, entries.data(), pages * sizeof(uint64_t), offset);
        if (got <= 0) continue;
        for (size_t i = 0; i < static_cast<size_t>(got) / sizeof(uint64_t); ++i) {
            const uint64_t entry = entries[i];
            if (!(entry & kPresent) || (entry & kSwapped)) continue;
            const uint64_t frame = entry & kFrameMask;
            if (frame == 0) {
                visible = false;
                continue;
            }
            frames.push_back(frame);
        }
    }
    ::close(fd);
    return visible;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_tree_memory <pid>\n");
        return 2;
    }
    std::vector<int> queue{std::atoi(argv[1])};
    std::vector<uint64_t> frames;
    long pssKb = 0;
    bool visible = true;
    for (size_t i = 0; i < queue.size(); ++i) {
        const int pid = queue[i];
        const std::vector<Mapping> mappings = residentMappings(pid, pssKb);
        visible = addFrames(pid, mappings, frames) && visible;
        for (const int child : children(pid)) queue.push_back(child);
    }
    std::sort(frames.begin(), frames.end());
    const auto distinct = std::unique(frames.begin(), frames.end()) - frames.begin();
    const long ownKb = static_cast<long>(distinct) * (::sysconf(_SC_PAGESIZE) / 1024);
    if (visible)
        std::printf("%ld %ld\n", ownKb, pssKb);
    else
        std::printf("- %ld\n", pssKb);
    return 0;
}
