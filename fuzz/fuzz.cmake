# libFuzzer targets on the host build of the firmware (clang, preset "fuzz").
foreach(target uart_lines app_inputs)
  add_executable(fuzz_${target} fuzz/${target}.cpp)
  target_compile_options(fuzz_${target} PRIVATE ${KIVO_WARNINGS} -fno-pie)
  target_link_libraries(fuzz_${target} PRIVATE kivo_firmware_host)
  target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
endforeach()

# The HTTP API's request handling, in process, on the test panel image.
add_executable(fuzz_http_api fuzz/http_api.cpp)
target_compile_options(fuzz_http_api PRIVATE ${KIVO_WARNINGS})
target_compile_definitions(fuzz_http_api PRIVATE KIVO_ARM_IMAGE_DIR="${KIVO_ARM_IMAGE_DIR}")
target_link_libraries(fuzz_http_api PRIVATE kivo_live)
target_link_options(fuzz_http_api PRIVATE -fsanitize=fuzzer)
