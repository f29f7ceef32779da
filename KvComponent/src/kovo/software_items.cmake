# FAN's software BIOS items: the CPU core ratio and voltage items computed and applied through
# model-specific registers, plugged into FAN's copy of the BIOS item classes.
add_library(kvbios_software STATIC
  software/SwBiosItems.cpp
  software/SwHardware.cpp)
target_include_directories(kvbios_software PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/software)
target_link_libraries(kvbios_software PUBLIC kvbios_fan kvboard_hardware)

kovo_add_test(kvbios_software_test
  SOURCES software_tests/software_items_test.cpp
  LIBS kvbios_software kvacpi_testing kvwin32_testing)
target_compile_definitions(kvbios_software_test PRIVATE
  KVIO2_MODULE_PATH="$<TARGET_FILE:KvIO2>"
  AFFINITY_BRIDGE_PATH="$<TARGET_FILE:AffinityBridgeX64>"
  ISABUS_HOLDER_PATH="$<TARGET_FILE:board_isabus_holder>")
target_include_directories(kvbios_software_test PRIVATE ${PROJECT_SOURCE_DIR}/board/hardware/tests)
add_dependencies(kvbios_software_test KvIO2 AffinityBridgeX64 board_isabus_holder)
