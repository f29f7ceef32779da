# BoardDesk's late-bound dispatch routine and its exported ACPI functions, static libraries that
# BoardDesk links (SmartTuneLib's copy of the BIOS item classes carries the same dispatch routine).
add_library(boarddesk_invoke_dispatch STATIC acpi/src/InvokeDispatch.cpp)
target_include_directories(boarddesk_invoke_dispatch PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/acpi/include)
target_link_libraries(boarddesk_invoke_dispatch PUBLIC kvwin32)

# BoardDesk must keep every export: link it with $<LINK_LIBRARY:WHOLE_ARCHIVE,boarddesk_acpi>.
add_library(boarddesk_acpi STATIC acpi/src/AcpiExports.cpp)
target_link_libraries(boarddesk_acpi PUBLIC boarddesk_invoke_dispatch kvboard_acpi)

kovo_add_test(boarddesk_acpi_test
  SOURCES acpi/tests/acpi_exports_test.cpp
  LIBS boarddesk_acpi kvacpi_testing kvwin32_testing)
