# Engine tests. Read at the end of the top-level CMakeLists (deferred from engine/),
# because vocari_add_test comes from tests/, which is read after the engine.
set(_engine_tests ${CMAKE_CURRENT_LIST_DIR})

vocari_add_test(engine_wire_test
  SOURCES ${_engine_tests}/WireTest.cpp ${_engine_tests}/SessionTest.cpp
          ${_engine_tests}/ProtocolTest.cpp ${_engine_tests}/ReplayTest.cpp
  LIBS vocari_iax
  LABELS unit)

# iLBC against libavcodec's independent decoder; libavcodec is linked here only.
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
vocari_add_test(engine_ilbc_test
  SOURCES ${_engine_tests}/IlbcTest.cpp
  LIBS vocari_iax vocari_test_signals PkgConfig::AVCODEC
  LABELS unit)

vocari_add_test(engine_media_test
  SOURCES ${_engine_tests}/CodecTest.cpp ${_engine_tests}/MediaTest.cpp ${_engine_tests}/FilterTest.cpp
          ${_engine_tests}/MixerTest.cpp
  LIBS vocari_iax vocari_test_signals
  LABELS unit)

add_library(vocari_engine_harness STATIC ${_engine_tests}/support/EngineHarness.cpp
            ${_engine_tests}/support/WireCapture.cpp)
target_include_directories(vocari_engine_harness PUBLIC ${_engine_tests})
target_link_libraries(vocari_engine_harness PUBLIC vocari vocari_testbed vocari_test_support vocari_test_signals GTest::gtest)

vocari_add_test(engine_call_test
  SOURCES ${_engine_tests}/EngineCallTest.cpp
  LIBS vocari_engine_harness
  LABELS integration threads)

vocari_add_test(engine_audio_test
  SOURCES ${_engine_tests}/EngineAudioTest.cpp
  LIBS vocari_engine_harness vocari_iax
  LABELS integration threads)

vocari_add_test(engine_fault_test
  SOURCES ${_engine_tests}/EngineFaultTest.cpp
  LIBS vocari_engine_harness vocari_iax
  LABELS integration threads)

vocari_add_test(engine_capture_test
  SOURCES ${_engine_tests}/WireCaptureTest.cpp
  LIBS vocari_engine_harness
  LABELS integration)

vocari_add_test(engine_thread_test
  SOURCES ${_engine_tests}/EngineThreadTest.cpp ${PROJECT_SOURCE_DIR}/engine/src/audio/SampleRing.cpp
  LIBS vocari_engine_harness
  LABELS integration threads)

vocari_add_test(engine_api_test
  SOURCES ${_engine_tests}/EngineApiTest.cpp
  LIBS vocari_engine_harness
  LABELS integration threads)

vocari_add_test(engine_media_call_test
  SOURCES ${_engine_tests}/MediaCallTest.cpp
  LIBS vocari_engine_harness
  LABELS integration
  TIMEOUT 600)

vocari_add_test(engine_device_test
  SOURCES ${_engine_tests}/DeviceTest.cpp
  LIBS vocari_engine_harness
  LABELS integration)

# These carry real-time audio for up to a minute and judge gaps and delay: they run
# alone so a busy neighbour test cannot starve their threads.
set_tests_properties(engine_media_call_test engine_audio_test engine_device_test PROPERTIES RUN_SERIAL TRUE)

vocari_add_test(engine_server_test
  SOURCES ${_engine_tests}/ServerTest.cpp
  LIBS vocari_testbed vocari_iax
  LABELS integration)
