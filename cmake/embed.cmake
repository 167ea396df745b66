# Turns a file into C data at build time:
#   cmake -DIN=<file> -DOUT=<file.c> -DSYMBOL=<name> [-DEXPECT=<sha256>] -P embed.cmake
# gives  const unsigned char <name>[], const size_t <name>_size and
#        const char <name>_sha256[] (64 lowercase hex digits).
# With EXPECT, a file of another digest fails the build.
file(SHA256 "${IN}" digest)
if(DEFINED EXPECT AND NOT digest STREQUAL EXPECT)
  message(FATAL_ERROR "${IN}: SHA-256 ${digest}, expected ${EXPECT}")
endif()
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" len)
math(EXPR size "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
if(size EQUAL 0)
  set(bytes "0")
endif()
file(WRITE "${OUT}.tmp"
  "#include <stddef.h>\n"
  "const unsigned char ${SYMBOL}[] = {\n${bytes}\n};\n"
  "const size_t ${SYMBOL}_size = ${size};\n"
  "const char ${SYMBOL}_sha256[] = \"${digest}\";\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
