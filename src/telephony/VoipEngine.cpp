#include "telephony/VoipEngine.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "telephony/ExecutablePath.h"
#include "telephony/MessageBoxSink.h"
#include "vocari/BuildConfig.h"

namespace vocari {
namespace {

void showLoaderError(const std::string& text) {
    showMessageBox({"Error", text, MessageIcon::None});
}

// dlopen gives a text but no number; the number is the one opening the file gives, or
// "not an executable format" for a file that opens but does not load.
int loadErrorNumber(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return ENOEXEC;
}

}  // namespace

std::string enginePathFor(const std::filesystem::path& programFolder) {
    if (const char* path = std::getenv("VOCARI_ENGINE"); path && *path) return path;
    const std::filesystem::path beside = programFolder / "libvocari.so";
    std::error_code error;
    if (std::filesystem::exists(beside, error)) return beside.string();
    // Found by its place relative to the program, not through the loader's search path,
    // so a LD_LIBRARY_PATH set for something else cannot slip another engine in.
    return (programFolder / build::kEngineDirFromProgram / "libvocari.so")
        .lexically_normal()
        .string();
}

std::string enginePath() { return enginePathFor(executablePath().parent_path()); }

bool LoadEngine(VoipEngine& engine) {
    engine = VoipEngine{};
    const std::string path = enginePath();

    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = ::dlerror();
        showLoaderError("LoadLibrary failed with error " + std::to_string(loadErrorNumber(path)) +
                        ": " + (reason ? reason : ""));
        return false;
    }

    VoipEngine table;
    bool complete = true;
#define VOCARI_ENGINE_RESOLVE(name)                                                        \
    if (complete) {                                                                        \
        table.iaxc_##name =                                                                \
            reinterpret_cast<decltype(table.iaxc_##name)>(::dlsym(module, "iaxc_" #name)); \
        complete = table.iaxc_##name != nullptr;                                           \
    }
    VOCARI_ENGINE_ENTRY_POINTS(VOCARI_ENGINE_RESOLVE)
#undef VOCARI_ENGINE_RESOLVE
    if (!complete) {
        ::dlclose(module);
        showLoaderError("Load DLL failed.");
        return false;
    }

    if (table.iaxc_initialize(1, 1) < 0) {
        // The module stays loaded: an engine that has run its initialiser may have
        // threads or handlers of its own that an unload would pull from under them.
        showLoaderError("Can't initialize VOIP Client");
        return false;
    }

    table.iaxc_get_call_silence = reinterpret_cast<decltype(table.iaxc_get_call_silence)>(
        ::dlsym(module, "iaxc_get_call_silence"));
    table.iaxc_get_call_encrypted = reinterpret_cast<decltype(table.iaxc_get_call_encrypted)>(
        ::dlsym(module, "iaxc_get_call_encrypted"));
    table.iaxc_network_changed = reinterpret_cast<decltype(table.iaxc_network_changed)>(
        ::dlsym(module, "iaxc_network_changed"));
    table.module = module;
    engine = table;
    return true;
}

}  // namespace vocari
