# BoardDesk's exported ACPI functions, a static library that BoardDesk links; the late-bound
# dispatch routine under them is the board library's, shared with SmartTuneLib.
add_library(boarddesk_invoke_dispatch INTERFACE)
target_include_directories(boarddesk_invoke_dispatch INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/acpi/include)
target_link_libraries(boarddesk_invoke_dispatch INTERFACE kvboard_acpi kvwin32)

# BoardDesk must keep every export: link it with $<LINK_LIBRARY:WHOLE_ARCHIVE,boarddesk_acpi>.
add_library(boarddesk_acpi STATIC acpi/src/AcpiExports.cpp)
target_link_libraries(boarddesk_acpi PUBLIC boarddesk_invoke_dispatch kvboard_acpi)

kovo_add_test(boarddesk_acpi_test
  SOURCES acpi/tests/acpi_exports_test.cpp
  LIBS boarddesk_acpi kvacpi_testing kvwin32_testing)

# BoardDesk's copy of the BIOS item classes calls its own exported ACPI functions: the back end
# that BoardDesk supplies to it. The functions themselves come from whoever links the copy
# (BoardDesk keeps all of boarddesk_acpi, so a plain link here would name the library twice).
target_sources(kvbios_boarddesk PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/acpi/src/BiosAcpiBackend.cpp)
target_link_libraries(kvbios_boarddesk PUBLIC boarddesk_invoke_dispatch)
target_link_libraries(kvbios_boarddesk_test PRIVATE boarddesk_acpi)
