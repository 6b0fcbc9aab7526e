/*
 * Checks how the engine module's path is chosen and how LoadEngine fills a VoipEngine table from
 * it, with VOCARI_ENGINE set per scope to point at a complete or an incomplete build of the fake
 * engine. The tests open the fake module themselves to reach its control object, clear its
 * recorded calls and steer its initialise result. RecordingMessageBoxes collects every error box
 * LoadEngine shows, so each failure can be checked for exactly one box and an empty table.
 */
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/TestSupport.h"
#include "telephony/MessageBoxSink.h"
#include "telephony/VoipEngine.h"
#include "world/FakeEngineControl.h"
#include "world/RecordingMessageBoxes.h"

namespace vocari {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kFakeEngine = std::string(VOCARI_BIN_DIR) + "/libvocari_fake_engine.so";
const std::string kIncompleteEngine =
    std::string(VOCARI_BIN_DIR) + "/libvocari_fake_engine_incomplete.so";

TEST(EngineLoader, PathComesFromTheEnvironmentOrSitsNextToTheExecutable) {
    {
        test::ScopedEnv env("VOCARI_ENGINE", "/opt/engines/libother.so");
        EXPECT_EQ(enginePath(), "/opt/engines/libother.so");
    }
    // An empty VOCARI_ENGINE counts as unset, so the default beside the build's binaries is
    // expected.
    test::ScopedEnv env("VOCARI_ENGINE", "");
    EXPECT_EQ(enginePath(), std::string(VOCARI_BIN_DIR) + "/libvocari.so");
}

// The build tree keeps the engine beside the program; an installed program finds it in
// its private folder, wherever the tree was installed or unpacked.
TEST(EngineLoader, InstalledProgramFindsTheEngineInItsPrivateFolder) {
    test::ScopedEnv env("VOCARI_ENGINE", "");
    test::TempDir root;
    const std::filesystem::path bin = root.path() / "usr/bin";
    const std::filesystem::path privateDir = root.path() / "usr/lib/vocari";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(privateDir);
    const std::string installed = (privateDir / "libvocari.so").string();

    // Nowhere yet: the installed place is named, so a failure message points there.
    EXPECT_EQ(enginePathFor(bin), installed);
    // With only the private copy present the answer stays the same; once a copy sits in bin, that
    // one is preferred.
    std::ofstream(privateDir / "libvocari.so") << "engine";
    EXPECT_EQ(enginePathFor(bin), installed);
    std::ofstream(bin / "libvocari.so") << "engine";
    EXPECT_EQ(enginePathFor(bin), (bin / "libvocari.so").string());
}

TEST(EngineLoader, ResolvesEveryEntryPointAndInitialisesOnce) {
    test::ScopedEnv env("VOCARI_ENGINE", kFakeEngine);
    // Hold our own reference so the control object outlives whatever the loader does.
    void* module = ::dlopen(kFakeEngine.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    auto* control =
        reinterpret_cast<FakeEngineControl* (*)()>(::dlsym(module, "fake_engine_control"))();
    // The module is shared by every test in the process, so the control object's recorded calls
    // and initialise result are cleared first.
    control->reset();
    RecordingMessageBoxes boxes;

    VoipEngine engine;
    ASSERT_TRUE(LoadEngine(engine));
    EXPECT_TRUE(engine.loaded());
// The macro runs once per name in VOCARI_ENGINE_ENTRY_POINTS and checks each iaxc_ member of the
// table.
#define CHECK_RESOLVED(name) EXPECT_NE(engine.iaxc_##name, nullptr) << "iaxc_" #name;
    VOCARI_ENGINE_ENTRY_POINTS(CHECK_RESOLVED)
#undef CHECK_RESOLVED
    EXPECT_EQ(engine.iaxc_call, ::dlsym(module, "iaxc_call"));
    EXPECT_THAT(control->calls(), ElementsAre("iaxc_initialize(1,1)"));
    EXPECT_TRUE(boxes.shown().empty());
    ::dlclose(module);
}

TEST(EngineLoader, FailuresShowTheirMessageAndLeaveTheTableEmpty) {
    void* module = ::dlopen(kFakeEngine.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    auto* control =
        reinterpret_cast<FakeEngineControl* (*)()>(::dlsym(module, "fake_engine_control"))();

    struct Case {
        const char* name;
        std::string path;
        int initializeResult;
        std::string expectedPrefix;
    };
    // Each case fails at a different stage: opening the module, finding a name in it, or the
    // engine's initialise returning -1.
    const Case cases[] = {
        {"missing module", "/nonexistent/libvocari.so", 0,
         "LoadLibrary failed with error 2: /nonexistent/libvocari.so"},
        {"missing entry point", kIncompleteEngine, 0, "Load DLL failed."},
        {"initialise refused", kFakeEngine, -1, "Can't initialize VOIP Client"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control->reset();
        control->setInitializeResult(c.initializeResult);
        test::ScopedEnv env("VOCARI_ENGINE", c.path);
        RecordingMessageBoxes boxes;
        VoipEngine engine;
        // Whatever the stage, LoadEngine returns false, leaves the initialise pointer null and
        // shows one box captioned Error.
        EXPECT_FALSE(LoadEngine(engine));
        EXPECT_FALSE(engine.loaded());
        EXPECT_EQ(engine.iaxc_initialize, nullptr);
        ASSERT_EQ(boxes.shown().size(), 1u);
        EXPECT_EQ(boxes.shown()[0].caption, "Error");
        EXPECT_THAT(boxes.shown()[0].text, StartsWith(c.expectedPrefix));
    }
    // A module that lacks a name is not kept: loading it again starts from scratch.
    EXPECT_EQ(::dlopen(kIncompleteEngine.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    ::dlclose(module);
}

}  // namespace
}  // namespace vocari
