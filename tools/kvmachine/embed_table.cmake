# Turns the install table (JSON text) into a C++ source that holds it as one string.
file(READ ${INPUT} table_text)
set(delimiter "kvmachine_table")
string(FIND "${table_text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter )${delimiter}\"")
endif()
file(WRITE ${OUTPUT}.tmp
  "// Generated from install-table.json by embed_table.cmake; edit the table, not this file.\n"
  "#include \"install_table.h\"\n\n"
  "namespace kvmachine {\n\n"
  "const char* BuiltInInstallTableText() {\n"
  "  return R\"${delimiter}(${table_text})${delimiter}\";\n"
  "}\n\n"
  "}  // namespace kvmachine\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
