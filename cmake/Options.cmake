# One place for the language standard, the warnings and the sanitizers.
add_library(vocari_options INTERFACE)
target_compile_features(vocari_options INTERFACE cxx_std_20)
target_compile_options(vocari_options INTERFACE -Wall -Wextra -Wpedantic -Werror)
# A processor fault on the main thread is thrown as an exception from the instruction
# that faulted, which needs unwind tables for trapping instructions; the fault report's
# stack block follows the frame-pointer chain.
target_compile_options(vocari_options INTERFACE -fnon-call-exceptions -fno-omit-frame-pointer)

if(VOCARI_SANITIZE STREQUAL "address")
  target_compile_options(vocari_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(vocari_options INTERFACE -fsanitize=address,undefined)
elseif(VOCARI_SANITIZE STREQUAL "thread")
  target_compile_options(vocari_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vocari_options INTERFACE -fsanitize=thread)
elseif(NOT VOCARI_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VOCARI_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Fuzz targets are compiled with libFuzzer's instrumentation on top of the above.
add_library(vocari_fuzz_options INTERFACE)
target_compile_options(vocari_fuzz_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined)
target_link_options(vocari_fuzz_options INTERFACE -fsanitize=fuzzer,address,undefined)
