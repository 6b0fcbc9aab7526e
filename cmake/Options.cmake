# One place for the language standard, the warnings and the sanitizers.
add_library(vocari_options INTERFACE)
target_compile_features(vocari_options INTERFACE cxx_std_20)
target_compile_options(vocari_options INTERFACE -Wall -Wextra -Wpedantic -Werror)
# A processor fault on the main thread is thrown as an exception from the instruction
# that faulted, which needs unwind tables for trapping instructions; the fault report's
# stack block follows the frame-pointer chain.
target_compile_options(vocari_options INTERFACE -fnon-call-exceptions -fno-omit-frame-pointer)
# A lambda connected without a context object outlives its receiver; Qt refuses such
# connections with this on (from Qt 6.7; older Qt ignores it).
target_compile_definitions(vocari_options INTERFACE QT_NO_CONTEXTLESS_CONNECT)

if(VOCARI_SANITIZE STREQUAL "address")
  target_compile_options(vocari_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                  -fno-sanitize-recover=undefined)
  target_link_options(vocari_options INTERFACE -fsanitize=address,undefined)
elseif(VOCARI_SANITIZE STREQUAL "thread")
  target_compile_options(vocari_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vocari_options INTERFACE -fsanitize=thread)
elseif(NOT VOCARI_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VOCARI_SANITIZE must be empty, 'address' or 'thread'")
endif()

# The fuzz build instruments every library for coverage, so the fuzz targets link the
# same libraries the program does; only the targets themselves link libFuzzer's main.
add_library(vocari_fuzz_options INTERFACE)
if(VOCARI_BUILD_FUZZ)
  target_compile_options(vocari_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(vocari_options INTERFACE -fsanitize=address,undefined)
  target_link_options(vocari_fuzz_options INTERFACE -fsanitize=fuzzer)
endif()
