include(GoogleTest)

# tesmar_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...])
# Every test program starts from our own main (tests/support), which gives it a private HOME and
# XDG/LOCALAPPDATA/APPDATA folders and switches ONNX Runtime's telemetry off.
function(tesmar_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE tesmar_test_main GTest::gmock ${T_LIBS})
  # TESMAR_SOURCE_DIR and TESMAR_BINARY_DIR come from the test main (gtest_discover_tests would
  # split an ENVIRONMENT list at its semicolon and keep only the first variable).
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}")
endfunction()
