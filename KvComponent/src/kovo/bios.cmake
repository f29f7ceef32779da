# BIOS items over the ACPI service, in the three copies that FAN, BoardDesk and SmartTuneLib
# compile (each deliverable links its own: kvbios_fan, kvbios_boarddesk, kvbios_smarttune).
set(KVBIOS_SOURCES
  bios/BiosGroupTraverser.cpp
  bios/BiosInterface.cpp
  bios/BiosItemFactory.cpp
  bios/BiosItemManager.cpp
  bios/BiosNumberScale.cpp
  bios/VirtualItemBuilder.cpp)

function(kvbios_variant target variant backend)
  add_library(${target} STATIC ${KVBIOS_SOURCES} ${backend})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/bios)
  target_compile_definitions(${target} PUBLIC KOVO_BIOS_VARIANT_${variant})
  target_link_libraries(${target} PUBLIC kvboard_acpi kvwin32)
endfunction()

kvbios_variant(kvbios_fan FAN bios/BiosAcpi_fan.cpp)
# BoardDesk supplies its copy's ACPI back end (boarddesk/acpi.cmake), so no library here depends on
# the deliverable.
kvbios_variant(kvbios_boarddesk BOARDDESK "")
kvbios_variant(kvbios_smarttune SMARTTUNE "bios/BiosAcpi_smarttune.cpp;bios/SmartTuneAcpi.cpp")

# One test source, built against each copy.
foreach(variant fan boarddesk smarttune)
  kovo_add_test(kvbios_${variant}_test
    SOURCES tests/bios_items_test.cpp tests/bios_walk_test.cpp
    LIBS kvbios_${variant} kvacpi_testing kvwin32_testing)
  target_compile_definitions(kvbios_${variant}_test
    PRIVATE KOVO_DEMO_MACHINE="${PROJECT_SOURCE_DIR}/machines/demo/machine.json")
endforeach()
