# The image for the board: ELF and raw binary at 0x0C100000.
# Full debug information for the debugger; it is not loaded, so the image does not grow.
add_compile_options(-g)
set(KIVO_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/firmware/kivo.ld)

add_executable(kivo.elf ${KIVO_BSP_SOURCES} ${KIVO_APP_SOURCES} firmware/libc_min.cpp)
target_include_directories(kivo.elf PRIVATE BSP/include proyecto)
target_compile_options(kivo.elf PRIVATE ${KIVO_WARNINGS})
target_link_options(kivo.elf PRIVATE -T${KIVO_LINKER_SCRIPT} -Wl,-Map=${CMAKE_BINARY_DIR}/kivo.map
                    -Wl,--no-warn-rwx-segments)
target_link_libraries(kivo.elf PRIVATE gcc)
set_target_properties(kivo.elf PROPERTIES LINK_DEPENDS ${KIVO_LINKER_SCRIPT})

add_custom_command(TARGET kivo.elf POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary kivo.elf kivo.bin
  COMMAND ${CMAKE_SIZE} kivo.elf
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  BYPRODUCTS ${CMAKE_BINARY_DIR}/kivo.bin
  COMMENT "Raw image kivo.bin for the board")

# The compiler must not turn these loops back into calls to themselves.
set_source_files_properties(firmware/libc_min.cpp PROPERTIES COMPILE_OPTIONS -fno-tree-loop-distribute-patterns)

# Small images for the system tests: each tests/images/NAME.cpp is a main of its own, linked with
# the board-support modules and the application's modules (all but main) as NAME.elf.
file(GLOB KIVO_TEST_IMAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/images/*.cpp)
foreach(source ${KIVO_TEST_IMAGES})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name}.elf ${source} ${KIVO_BSP_SOURCES} ${KIVO_APP_MODULES} firmware/libc_min.cpp)
  target_include_directories(${name}.elf PRIVATE BSP/include proyecto)
  target_compile_options(${name}.elf PRIVATE ${KIVO_WARNINGS})
  target_link_options(${name}.elf PRIVATE -T${KIVO_LINKER_SCRIPT} -Wl,--no-warn-rwx-segments)
  target_link_libraries(${name}.elf PRIVATE gcc)
  set_target_properties(${name}.elf PROPERTIES LINK_DEPENDS ${KIVO_LINKER_SCRIPT})
endforeach()
