# Helpers that give every deliverable, stand-in and test the same shape.

# A test program of one subsystem: GoogleTest, registered with CTest one test per case.
include(GoogleTest)
function(kovo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# A module with a Windows file name ("BoardDesk.dll", "KvIO2.dll"): an ELF shared object that
# keeps its name exactly, without the lib prefix or the .so suffix.
function(kovo_set_windows_module_name target file_name)
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX "" OUTPUT_NAME ${file_name})
endfunction()

# A program with a Windows file name ("FanModeRunner.exe").
function(kovo_set_windows_program_name target file_name)
  set_target_properties(${target} PROPERTIES SUFFIX "" OUTPUT_NAME ${file_name})
endfunction()
