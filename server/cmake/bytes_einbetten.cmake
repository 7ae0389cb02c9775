# Writes a C++ source that holds a file's bytes as an array.
# Called with -DEINGABE=<file> -DAUSGABE=<cpp> -DNAME=<identifier>.
file(READ "${EINGABE}" hex HEX)
string(LENGTH "${hex}" laenge)
math(EXPR bytes "${laenge} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," werte "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" werte "${werte}")
file(WRITE "${AUSGABE}.neu"
  "// Generated from ${EINGABE}; do not edit.\n"
  "#include <cstddef>\n"
  "extern const unsigned char ${NAME}[] = {\n${werte}\n};\n"
  "extern const std::size_t ${NAME}_groesse = ${bytes};\n")
file(COPY_FILE "${AUSGABE}.neu" "${AUSGABE}" ONLY_IF_DIFFERENT)
file(REMOVE "${AUSGABE}.neu")
