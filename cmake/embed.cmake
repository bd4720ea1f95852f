# Turns a binary file into a C++ array: cmake -DINPUT=file -DOUTPUT=file.cpp -P embed.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR bytes "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " body "${body}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}.\n#include <cstddef>\n#include <cstdint>\n\nnamespace kivo {\nextern const std::uint8_t kBootRom[] = {\n    ${body}\n};\nextern const std::size_t kBootRomSize = ${bytes};\n}  // namespace kivo\n")
