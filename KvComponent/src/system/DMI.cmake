# The SMBIOS reader (qv::DmiReader): kvdmi has the walk and both table sources over any driver's
# map functions; kvdmi_fan adds FAN's default reader over its I/O driver client.
add_library(kvdmi STATIC
  src/DmiSources.cpp
  src/DmiWalk.cpp)
target_include_directories(kvdmi PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(kvdmi PUBLIC kvwin32)

add_library(kvdmi_fan STATIC src/DmiReaderDefault.cpp)
target_link_libraries(kvdmi_fan PUBLIC kvdmi kvboard_hardware)

kovo_add_test(system_dmi_test
  SOURCES tests/dmi_test.cpp tests/smbios_fixtures.cpp
  LIBS kvdmi_fan kvwin32_testing)
target_include_directories(system_dmi_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_compile_definitions(system_dmi_test PRIVATE KVIO2_MODULE_PATH="$<TARGET_FILE:KvIO2>")
add_dependencies(system_dmi_test KvIO2)

# The walker's fuzz target: fuzz/CMakeLists.txt builds it with clang as a libFuzzer program, and
# every build here runs its seed corpus through the same entry point as a test.
add_library(dmi_walk_fuzz_target STATIC fuzz/dmi_walk_fuzzer.cpp)
target_link_libraries(dmi_walk_fuzz_target PUBLIC kvdmi)
kovo_add_test(system_dmi_fuzz_corpus_test
  SOURCES fuzz/corpus_replay_test.cpp
  LIBS dmi_walk_fuzz_target)
target_compile_definitions(system_dmi_fuzz_corpus_test PRIVATE
  DMI_FUZZ_CORPUS="${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus")
