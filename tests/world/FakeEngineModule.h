#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "world/FakeEngineControl.h"

namespace vocari::test {

inline const std::string& fakeEnginePath() {
    static const std::string path = std::string(VOCARI_BIN_DIR) + "/libvocari_fake_engine.so";
    return path;
}

// The control object of the fake engine module: the same instance that the program's
// loader reaches through VOCARI_ENGINE, since dlopen hands out one copy per path.
inline FakeEngineControl& fakeEngine() {
    static FakeEngineControl* control = [] {
        void* module = ::dlopen(fakeEnginePath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) throw std::runtime_error(::dlerror());
        auto* get =
            reinterpret_cast<FakeEngineControl* (*)()>(::dlsym(module, "fake_engine_control"));
        if (!get) throw std::runtime_error("fake_engine_control is missing");
        return get();
    }();
    return *control;
}

}  // namespace vocari::test
