#pragma once

#include <filesystem>
#include <string>

#include "vocari/iaxc.h"

namespace vocari {

// The engine's entry points, in the order the loader resolves them. Every one is
// required: a module that lacks any of them is not our engine. The table's optional
// ones follow it.
#define VOCARI_ENGINE_ENTRY_POINTS(X) \
    X(set_event_callback)             \
    X(set_event_callpost)             \
    X(free_event)                     \
    X(get_event_levels)               \
    X(get_event_text)                 \
    X(get_event_state)                \
    X(initialize)                     \
    X(shutdown)                       \
    X(set_formats)                    \
    X(set_min_outgoing_framesize)     \
    X(set_callerid)                   \
    X(process_calls)                  \
    X(start_processing_thread)        \
    X(stop_processing_thread)         \
    X(call)                           \
    X(unregister)                     \
    X(register)                       \
    X(answer_call)                    \
    X(blind_transfer_call)            \
    X(dump_all_calls)                 \
    X(dump_call)                      \
    X(reject_call)                    \
    X(reject_call_number)             \
    X(send_dtmf)                      \
    X(send_text)                      \
    X(send_url)                       \
    X(millisleep)                     \
    X(set_silence_threshold)          \
    X(set_audio_output)               \
    X(select_call)                    \
    X(first_free_call)                \
    X(selected_call)                  \
    X(quelch)                         \
    X(unquelch)                       \
    X(mic_boost_get)                  \
    X(mic_boost_set)                  \
    X(version)                        \
    X(set_networking)                 \
    X(get_netstats)                   \
    X(audio_devices_get)              \
    X(audio_devices_set)              \
    X(input_level_get)                \
    X(output_level_get)               \
    X(input_level_set)                \
    X(output_level_set)               \
    X(play_sound)                     \
    X(stop_sound)                     \
    X(get_filters)                    \
    X(set_filters)                    \
    X(set_files)                      \
    X(set_speex_settings)

// The table of the loaded engine module. Filled once by LoadEngine and read-only
// afterwards, so any thread may call through it once loading has finished.
struct VoipEngine {
#define VOCARI_ENGINE_FIELD(name) decltype(&::iaxc_##name) iaxc_##name = nullptr;
    VOCARI_ENGINE_ENTRY_POINTS(VOCARI_ENGINE_FIELD)
#undef VOCARI_ENGINE_FIELD
    // Optional: an engine without it cannot tell how long a call's peer has been silent.
    decltype(&::iaxc_get_call_silence) iaxc_get_call_silence = nullptr;
    // Optional: an engine without it has no encrypted calls to tell of.
    decltype(&::iaxc_get_call_encrypted) iaxc_get_call_encrypted = nullptr;
    // Optional: an engine without it waits for its own timers after a network change.
    decltype(&::iaxc_network_changed) iaxc_network_changed = nullptr;

    void* module = nullptr;  // dlopen handle; kept open for the life of the process

    bool loaded() const { return module != nullptr; }
};

// Where the engine module is looked for: $VOCARI_ENGINE when set, otherwise
// libvocari.so in the folder of the running executable (the build tree), otherwise in
// the private engine folder of the installed layout (../lib/vocari from bin/).
std::string enginePath();
// The same rule for a program in `programFolder`.
std::string enginePathFor(const std::filesystem::path& programFolder);

// Opens the module, resolves every entry point and initialises the engine. On
// failure shows one of the loader's message boxes (caption "Error"), leaves `engine`
// empty and returns false. Never unloads a module that it loaded successfully.
bool LoadEngine(VoipEngine& engine);

}  // namespace vocari
