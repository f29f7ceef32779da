# FAN's direct hardware access: the I/O driver client (Acpitable), the ISA-bus mutex
# (Isabusmutex), CPU identification and the thread affinity bridge with its named pipe (WinPipe).
add_library(kvboard_hardware STATIC
  hardware/src/Acpitable.cpp
  hardware/src/CpuIdentify.cpp
  hardware/src/Isabusmutex.cpp
  hardware/src/WinPipe.cpp)
target_include_directories(kvboard_hardware PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/hardware/include)
target_link_libraries(kvboard_hardware PUBLIC kvwin32 PRIVATE kvboard_acpi)

# Holds the ISA-bus mutex for the tests, from another process.
add_executable(board_isabus_holder hardware/tests/isabus_holder.cpp)
target_link_libraries(board_isabus_holder PRIVATE kvwin32)

kovo_add_test(board_hardware_test
  SOURCES hardware/tests/acpitable_test.cpp hardware/tests/cpu_identify_test.cpp
          hardware/tests/isabusmutex_test.cpp hardware/tests/winpipe_test.cpp
  LIBS kvboard_hardware kvwin32_testing)
target_compile_definitions(board_hardware_test PRIVATE
  KVIO2_MODULE_PATH="$<TARGET_FILE:KvIO2>"
  AFFINITY_BRIDGE_PATH="$<TARGET_FILE:AffinityBridgeX64>"
  ISABUS_HOLDER_PATH="$<TARGET_FILE:board_isabus_holder>")
add_dependencies(board_hardware_test KvIO2 AffinityBridgeX64 board_isabus_holder)
