# Engine tests. Read at the end of the top-level CMakeLists (deferred from engine/),
# because vocari_add_test comes from tests/, which is read after the engine.
set(_engine_tests ${CMAKE_CURRENT_LIST_DIR})

vocari_add_test(engine_wire_test
  SOURCES ${_engine_tests}/WireTest.cpp ${_engine_tests}/SessionTest.cpp ${_engine_tests}/MediaTest.cpp
  LIBS vocari_iax
  LABELS unit)
