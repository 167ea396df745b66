# Turns files into a C++ source holding their bytes, so the program never
# reads its page from disk. Run as a script:
#   cmake -DOUT=<file.cpp> -DNAMES=<sym|...> -DFILES=<path|...> -P embed.cmake
# Each file becomes `extern const unsigned char <sym>[]` (with one extra zero
# byte so that an empty file is still a valid array) and `<sym>Size`.
cmake_minimum_required(VERSION 3.25)

# "|" separates the items: a ";" would not survive the trip through the build tool.
string(REPLACE "|" ";" NAMES "${NAMES}")
string(REPLACE "|" ";" FILES "${FILES}")
list(LENGTH NAMES count)
list(LENGTH FILES count_files)
if(NOT count EQUAL count_files)
  message(FATAL_ERROR "embed: ${count} names for ${count_files} files")
endif()

set(body "// Generated from the page sources at build time; do not edit.\n#include <cstddef>\n\nnamespace tv::ui::embedded {\n")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET NAMES ${i} name)
  list(GET FILES ${i} file)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Break the initialiser into lines of 32 bytes (CMake's regex has no {n}).
  string(REPEAT "0x..," 32 row)
  string(REGEX REPLACE "(${row})" "\\1\n" bytes "${bytes}")
  string(APPEND body "extern const unsigned char ${name}[] = {\n${bytes}0x00};\n")
  string(APPEND body "extern const std::size_t ${name}Size = ${size};\n")
endforeach()
string(APPEND body "}  // namespace tv::ui::embedded\n")

# Only touch the output when it changes, so an unchanged page rebuilds nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL body)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${body}")
