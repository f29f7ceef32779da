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

# `consumer` links `dependency` at load time, as a Windows module names another in its import
# table: the dependency (a SHARED library with a Windows file name) carries that file name as its
# link name, and the consumer looks for it only in its own folder, so that a copy installed into a
# machine root finds the copy beside it, never the build tree's, and loading it without one fails
# with the loader's ERROR_MOD_NOT_FOUND. The layer and the system libraries are found as before.
function(kovo_link_at_load_time consumer dependency)
  get_target_property(dependency_type ${dependency} TYPE)
  if(NOT dependency_type STREQUAL "SHARED_LIBRARY")
    message(FATAL_ERROR "kovo_link_at_load_time: ${dependency} must be a SHARED library")
  endif()
  set_target_properties(${dependency} PROPERTIES NO_SONAME OFF)
  target_link_options(${dependency} PRIVATE "LINKER:-soname,$<TARGET_FILE_NAME:${dependency}>")
  target_link_libraries(${consumer} PRIVATE ${dependency})
  get_target_property(layer_dir kvwin32 BINARY_DIR)
  set_target_properties(${consumer} PROPERTIES BUILD_WITH_INSTALL_RPATH ON
                                               INSTALL_RPATH "\$ORIGIN;${layer_dir}")
endfunction()
