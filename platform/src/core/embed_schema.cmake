# Turns machines/machine.schema.json into a C++ source that holds it as one string, so every
# program checks its machine against the schema it was built with, wherever it is installed.
file(READ ${INPUT} schema_text)
set(delimiter "kovo_schema")
string(FIND "${schema_text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter )${delimiter}\"")
endif()
file(WRITE ${OUTPUT}.tmp
  "// Generated from machines/machine.schema.json by embed_schema.cmake; edit the schema.\n"
  "namespace plat {\n\n"
  "const char* MachineSchemaText() {\n"
  "  return R\"${delimiter}(${schema_text})${delimiter}\";\n"
  "}\n\n"
  "}  // namespace plat\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
