# libFuzzer targets on the host build of the firmware (clang, preset "fuzz").
foreach(target uart_lines app_inputs wallpaper_bmp)
  add_executable(fuzz_${target} fuzz/${target}.cpp)
  target_compile_options(fuzz_${target} PRIVATE ${KIVO_WARNINGS} -fno-pie)
  target_link_libraries(fuzz_${target} PRIVATE kivo_firmware_host)
  target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
endforeach()
# The simulator's loaders and the scenario parser.
foreach(target elf_image scenario_text)
  add_executable(fuzz_${target} fuzz/${target}.cpp)
  target_compile_options(fuzz_${target} PRIVATE ${KIVO_WARNINGS})
  target_link_libraries(fuzz_${target} PRIVATE kivo_scenario)
  target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
endforeach()
