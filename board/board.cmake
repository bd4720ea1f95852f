# Host build: the virtual board, the CPU runner, kivo-sim, and the firmware modules built natively
# against the board for unit tests.
option(KIVO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
set(KIVO_ARM_IMAGE_DIR "${CMAKE_SOURCE_DIR}/build/arm" CACHE PATH "Where the ARM build puts kivo.elf")
set(KIVO_UNICORN_PREFIX "${CMAKE_SOURCE_DIR}/build/deps/unicorn/usr" CACHE PATH "Unicorn 2.1 install prefix")

option(KIVO_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

if(KIVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KIVO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBELF REQUIRED IMPORTED_TARGET libelf)
find_package(PNG REQUIRED)

find_path(UNICORN_INCLUDE_DIR unicorn/unicorn.h PATHS ${KIVO_UNICORN_PREFIX}/include NO_DEFAULT_PATH REQUIRED)
find_library(UNICORN_LIBRARY unicorn PATHS ${KIVO_UNICORN_PREFIX}/lib/x86_64-linux-gnu ${KIVO_UNICORN_PREFIX}/lib
             NO_DEFAULT_PATH REQUIRED)
get_filename_component(UNICORN_LIBDIR ${UNICORN_LIBRARY} DIRECTORY)

# --- The virtual board -------------------------------------------------------------------------
file(GLOB KIVO_BOARD_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/board/board.cpp ${CMAKE_SOURCE_DIR}/board/trace.cpp ${CMAKE_SOURCE_DIR}/board/soc/*.cpp ${CMAKE_SOURCE_DIR}/board/ev40/*.cpp
  ${CMAKE_SOURCE_DIR}/board/image/*.cpp)
add_library(kivo_board STATIC ${KIVO_BOARD_SOURCES})
target_include_directories(kivo_board PUBLIC board)
target_compile_options(kivo_board PRIVATE ${KIVO_WARNINGS})
target_link_libraries(kivo_board PUBLIC PNG::PNG)

# --- Wallpaper tools: the default picture's generator and the PNG converter -------------------
add_executable(kivo-default-wallpaper tools/wallpaper/make_default.cpp)
target_compile_options(kivo-default-wallpaper PRIVATE ${KIVO_WARNINGS})
target_link_libraries(kivo-default-wallpaper PRIVATE kivo_board)
add_executable(kivo-wallpaper tools/wallpaper/png_to_wallpaper.cpp)
target_compile_options(kivo-wallpaper PRIVATE ${KIVO_WARNINGS})
target_link_libraries(kivo-wallpaper PRIVATE kivo_board)

# The wallpaper the boot program stand-in places at 0x0C210000 unless told otherwise.
set(KIVO_WALLPAPER ${CMAKE_SOURCE_DIR}/firmware/wallpaper.bmp)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/wallpaper_image.cpp
  COMMAND ${CMAKE_COMMAND} -DINPUT=${KIVO_WALLPAPER} -DOUTPUT=${CMAKE_BINARY_DIR}/wallpaper_image.cpp
          -DSYMBOL=kWallpaper -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  DEPENDS ${KIVO_WALLPAPER} cmake/embed.cmake
  COMMENT "Default wallpaper")

# --- The boot program stand-in, assembled for the ARM core and embedded in the runner ----------
find_program(ARM_GCC arm-none-eabi-gcc REQUIRED)
find_program(ARM_OBJCOPY arm-none-eabi-objcopy REQUIRED)
set(BOOTROM_BIN ${CMAKE_BINARY_DIR}/bootrom.bin)
add_custom_command(
  OUTPUT ${BOOTROM_BIN} ${CMAKE_BINARY_DIR}/bootrom_image.cpp
  COMMAND ${ARM_GCC} -mcpu=arm7tdmi -marm -nostdlib -nostartfiles -Wl,-Ttext=0 -Wl,--no-warn-rwx-segments
          -o ${CMAKE_BINARY_DIR}/bootrom.elf ${CMAKE_SOURCE_DIR}/board/cpu/bootrom.S
  COMMAND ${ARM_OBJCOPY} -O binary ${CMAKE_BINARY_DIR}/bootrom.elf ${BOOTROM_BIN}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${BOOTROM_BIN} -DOUTPUT=${CMAKE_BINARY_DIR}/bootrom_image.cpp
          -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  DEPENDS board/cpu/bootrom.S cmake/embed.cmake
  COMMENT "Boot program stand-in")

add_library(kivo_cpu STATIC
  board/cpu/runner.cpp
  board/cpu/elf_image.cpp
  board/cpu/image_loader.cpp
  ${CMAKE_BINARY_DIR}/bootrom_image.cpp
  ${CMAKE_BINARY_DIR}/wallpaper_image.cpp
)
target_include_directories(kivo_cpu PUBLIC board ${UNICORN_INCLUDE_DIR})
target_compile_options(kivo_cpu PRIVATE ${KIVO_WARNINGS})
target_link_libraries(kivo_cpu PUBLIC kivo_board ${UNICORN_LIBRARY} PkgConfig::LIBELF)
set_target_properties(kivo_cpu PROPERTIES INTERFACE_LINK_OPTIONS "-Wl,-rpath,${UNICORN_LIBDIR}")

# --- kivo-sim ---------------------------------------------------------------------------------
# The scenario language and its executor, for kivo-sim and any other front end.
add_library(kivo_scenario STATIC tools/kivo-sim/scenario.cpp tools/kivo-sim/options.cpp tools/kivo-sim/input_names.cpp
            tools/kivo-sim/firmware_probe.cpp)
target_include_directories(kivo_scenario PUBLIC tools/kivo-sim)
target_compile_options(kivo_scenario PRIVATE ${KIVO_WARNINGS})
target_link_libraries(kivo_scenario PUBLIC kivo_cpu)


# The page (web/) is built into the program, so kivo-sim serves it from wherever it is installed.
find_package(nlohmann_json 3 REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
set(KIVO_WEB_SOURCES)
foreach(page index.html:kWebIndex app.js:kWebScript style.css:kWebStyle)
  string(REPLACE ":" ";" page "${page}")
  list(GET page 0 file)
  list(GET page 1 symbol)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/web_${symbol}.cpp
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/web/${file} -DOUTPUT=${CMAKE_BINARY_DIR}/web_${symbol}.cpp
            -DSYMBOL=${symbol} -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS web/${file} cmake/embed.cmake
    COMMENT "Web page: ${file}")
  list(APPEND KIVO_WEB_SOURCES ${CMAKE_BINARY_DIR}/web_${symbol}.cpp)
endforeach()
# The live board and its web server, for kivo-sim and the HTTP API's fuzz target.
add_library(kivo_live STATIC tools/kivo-sim/live_board.cpp tools/kivo-sim/serial_link.cpp tools/kivo-sim/vcd_writer.cpp
  tools/kivo-sim/web_server.cpp ${KIVO_WEB_SOURCES})
target_compile_options(kivo_live PRIVATE ${KIVO_WARNINGS})
target_link_libraries(kivo_live PUBLIC kivo_scenario PkgConfig::HTTPLIB nlohmann_json::nlohmann_json Threads::Threads)
add_executable(kivo-sim tools/kivo-sim/main.cpp tools/kivo-sim/live_main.cpp tools/kivo-sim/run_outputs.cpp)
target_compile_options(kivo-sim PRIVATE ${KIVO_WARNINGS})
target_compile_definitions(kivo-sim PRIVATE KIVO_DEFAULT_ELF="${KIVO_ARM_IMAGE_DIR}/kivo.elf")
target_link_libraries(kivo-sim PRIVATE kivo_live)

# --- Firmware modules on the host, against the board -----------------------------------------
# The link symbols of the image are given the figures of a known reference image, so the banner and
# getmem can be checked against them; the absolute addresses need a non-PIE link.
add_library(kivo_firmware_host STATIC ${KIVO_BSP_SOURCES} ${KIVO_APP_MODULES} board/host/host_board.cpp)
target_include_directories(kivo_firmware_host PUBLIC BSP/include proyecto board/host board)
target_compile_options(kivo_firmware_host PRIVATE ${KIVO_WARNINGS} -fno-pie)
target_link_libraries(kivo_firmware_host PUBLIC kivo_board)
target_link_options(kivo_firmware_host INTERFACE -no-pie
  -Wl,--defsym=_code_start=0x0C100000 -Wl,--defsym=_code_end=0x0C109080 -Wl,--defsym=_code_size=0x9080
  -Wl,--defsym=_data_start=0x0C109080 -Wl,--defsym=_data_end=0x0C11478F -Wl,--defsym=_data_size=0x2107
  -Wl,--defsym=_total_size=0xB187 -Wl,--defsym=_image_end=0x0C11478F)

# --- Benchmarks: figures measured on the virtual board, printed -------------------------------
add_executable(kivo-lcd-bench bench/lcd_bench.cpp)
target_compile_options(kivo-lcd-bench PRIVATE ${KIVO_WARNINGS})
target_compile_definitions(kivo-lcd-bench PRIVATE KIVO_ARM_IMAGE_DIR="${KIVO_ARM_IMAGE_DIR}")
target_link_libraries(kivo-lcd-bench PRIVATE kivo_cpu)

if(KIVO_FUZZ)
  include(fuzz/fuzz.cmake)
  return()
endif()

include(tests/tests.cmake)
include(fuzz/fuzz.cmake)

# --- Benchmarks: figures printed, never timed tests -------------------------------------------
add_executable(kivo_bench_speed bench/emulator_speed.cpp)
target_compile_options(kivo_bench_speed PRIVATE ${KIVO_WARNINGS})
target_compile_definitions(kivo_bench_speed PRIVATE KIVO_ARM_IMAGE_DIR="${KIVO_ARM_IMAGE_DIR}")
target_link_libraries(kivo_bench_speed PRIVATE kivo_cpu)
add_executable(kivo_bench_app bench/app_cycles.cpp)
target_compile_options(kivo_bench_app PRIVATE ${KIVO_WARNINGS})
target_compile_definitions(kivo_bench_app PRIVATE KIVO_ARM_IMAGE_DIR="${KIVO_ARM_IMAGE_DIR}")
target_link_libraries(kivo_bench_app PRIVATE kivo_cpu)
include(bench/peers/peers.cmake)
find_program(ARM_SIZE arm-none-eabi-size REQUIRED)
add_custom_target(bench
  COMMAND ${ARM_SIZE} -A ${KIVO_ARM_IMAGE_DIR}/kivo.elf
  COMMAND ${ARM_SIZE} ${KIVO_ARM_IMAGE_DIR}/kivo.elf
  COMMAND $<TARGET_FILE:kivo_bench_speed> ${KIVO_ARM_IMAGE_DIR} 5
  COMMAND $<TARGET_FILE:kivo_bench_app> ${KIVO_ARM_IMAGE_DIR}
  COMMAND node ${CMAKE_SOURCE_DIR}/bench/web_frames.mjs $<TARGET_FILE:kivo-sim> ${KIVO_ARM_IMAGE_DIR}/lcd_counter.elf 5
  COMMAND $<TARGET_FILE:kivo_bench_peers> $<TARGET_FILE:kivo-sim> $<TARGET_FILE:kivo-bare-unicorn> ${CMAKE_BINARY_DIR}/peers
  DEPENDS kivo_bench_speed kivo_bench_app kivo-sim kivo_bench_peers
  USES_TERMINAL
  COMMENT "Image size, emulator speed, the page's frame rate and the peers side by side")
