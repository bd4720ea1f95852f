# Turns a binary file into a C++ array: cmake -DINPUT=file -DOUTPUT=file.cpp [-DSYMBOL=name] -P embed.cmake
# defines kivo::NAME[] and kivo::NAMESize (NAME defaults to kBootRom).
if(NOT DEFINED SYMBOL)
  set(SYMBOL kBootRom)
endif()
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR bytes "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " body "${body}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}.\n#include <cstddef>\n#include <cstdint>\n\nnamespace kivo {\nextern const std::uint8_t ${SYMBOL}[] = {\n    ${body}\n};\nextern const std::size_t ${SYMBOL}Size = ${bytes};\n}  // namespace kivo\n")
