# Writes a C++ source that defines `extern const char SYMBOL[]` holding the
# text of PTX_FILE (NUL-terminated), as a raw string literal.
# Run as: cmake -DPTX_FILE=... -DSYMBOL=... -DOUTPUT=... -P embed_ptx.cmake
file(READ "${PTX_FILE}" text)
set(delim "og_ptx")
string(FIND "${text}" ")${delim}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${PTX_FILE} contains the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${PTX_FILE}; do not edit.\n"
  "#include \"tester/worker/ptx_modules.h\"\n"
  "extern const char ${SYMBOL}[] = R\"${delim}(${text})${delim}\";\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
