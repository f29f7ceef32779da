# FAN's ACPI entry table and the late-bound COM calls under it, the bounded reader of the
# service's argument records and the byte-array passing that every caller of the service shares.
add_library(kvboard_acpi STATIC
  acpi/src/AcpiByteArray.cpp
  acpi/src/AcpiEntryTable.cpp
  acpi/src/AcpiServiceCall.cpp
  acpi/src/ArgumentRecord.cpp
  acpi/src/InvokeDispatch.cpp
  acpi/src/LateBinding.cpp)
target_include_directories(kvboard_acpi PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/acpi/include)
target_link_libraries(kvboard_acpi PUBLIC kvwin32)

kovo_add_test(board_acpi_test
  SOURCES acpi/tests/acpi_entry_table_test.cpp acpi/tests/argument_record_test.cpp
  LIBS kvboard_acpi kvwin32_testing kvacpi_testing)

# The board access library and KvComponent sit below the deliverables: neither includes one.
add_test(NAME Layering.NothingBelowTheDeliverablesIncludesBoardDesk
         COMMAND sh -c "! grep -rnE '#include [<\"]boarddesk/' '${PROJECT_SOURCE_DIR}/KvComponent' '${PROJECT_SOURCE_DIR}/board'")
