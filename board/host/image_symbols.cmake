# Writes the ARM image's link symbols (the bounds and sizes its linker script defines) as absolute
# symbols of an assembly file, so that the host build of the firmware has the figures of the image
# the ARM build made, in its banner and its allocator. The file is rewritten only when a figure
# changes, so the firmware's host library is rebuilt only then.
#   cmake -DNM=arm-none-eabi-nm -DIMAGE=build/arm/kivo.elf -DOUTPUT=image_symbols.S -P image_symbols.cmake
if(NOT EXISTS "${IMAGE}")
  message(FATAL_ERROR "${IMAGE} is not there: the host build of the firmware takes its link symbols from "
                      "the ARM image, so build that first (cmake --preset arm && cmake --build --preset arm)")
endif()
execute_process(COMMAND "${NM}" -P "${IMAGE}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${IMAGE}")
endif()
set(text "// The link symbols of ${IMAGE}, written by board/host/image_symbols.cmake.\n")
foreach(name _code_start _code_end _code_size _data_start _data_end _data_size _total_size _image_end)
  if(NOT listing MATCHES "(^|\n)${name} [A-Za-z] ([0-9a-fA-F]+)")
    message(FATAL_ERROR "${IMAGE} has no symbol ${name}")
  endif()
  string(APPEND text "\t.globl ${name}\n\t.set ${name}, 0x${CMAKE_MATCH_2}\n")
endforeach()
string(APPEND text "\t.section .note.GNU-stack,\"\",@progbits\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
