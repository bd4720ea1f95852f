# libFuzzer targets on the host build of the firmware (clang, preset "fuzz"). The other host builds
# compile their sources without linking them, so that the static checks read them with the same
# include paths and flags.
set(KIVO_FUZZ_FIRMWARE_TARGETS uart_lines app_inputs wallpaper_bmp)
# The simulator's loaders and the scenario parser.
set(KIVO_FUZZ_SIMULATOR_TARGETS elf_image scenario_text)

if(NOT KIVO_FUZZ)
  foreach(target ${KIVO_FUZZ_FIRMWARE_TARGETS} ${KIVO_FUZZ_SIMULATOR_TARGETS})
    add_library(fuzz_${target}_source OBJECT fuzz/${target}.cpp)
    target_compile_options(fuzz_${target}_source PRIVATE ${KIVO_WARNINGS})
  endforeach()
  foreach(target ${KIVO_FUZZ_FIRMWARE_TARGETS})
    target_compile_options(fuzz_${target}_source PRIVATE -fno-pie)
    target_link_libraries(fuzz_${target}_source PRIVATE kivo_firmware_host)
  endforeach()
  foreach(target ${KIVO_FUZZ_SIMULATOR_TARGETS})
    target_link_libraries(fuzz_${target}_source PRIVATE kivo_scenario)
  endforeach()
  return()
endif()

foreach(target ${KIVO_FUZZ_FIRMWARE_TARGETS})
  add_executable(fuzz_${target} fuzz/${target}.cpp)
  target_compile_options(fuzz_${target} PRIVATE ${KIVO_WARNINGS} -fno-pie)
  target_link_libraries(fuzz_${target} PRIVATE kivo_firmware_host)
  target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
endforeach()
foreach(target ${KIVO_FUZZ_SIMULATOR_TARGETS})
  add_executable(fuzz_${target} fuzz/${target}.cpp)
  target_compile_options(fuzz_${target} PRIVATE ${KIVO_WARNINGS})
  target_link_libraries(fuzz_${target} PRIVATE kivo_scenario)
  target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
endforeach()
