include(GoogleTest)
enable_testing()

# Unit tests: the firmware modules built for the host, against the virtual board's models.
file(GLOB KIVO_UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
add_executable(kivo_unit_tests ${KIVO_UNIT_TESTS})
target_compile_options(kivo_unit_tests PRIVATE ${KIVO_WARNINGS} -fno-pie)
target_include_directories(kivo_unit_tests PRIVATE tests/unit)
target_link_libraries(kivo_unit_tests PRIVATE kivo_firmware_host kivo_scenario GTest::gtest_main)
gtest_discover_tests(kivo_unit_tests DISCOVERY_TIMEOUT 60)

# System tests: the ARM images on the virtual board, and kivo-sim as a user runs it.
file(GLOB KIVO_SYSTEM_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/system/*.cpp)
# The firmware's font, so that the tests can read text back from the panel.
add_executable(kivo_system_tests ${KIVO_SYSTEM_TESTS} BSP/src/font8x16.cpp tools/kivo-sim/live_board.cpp)
target_compile_options(kivo_system_tests PRIVATE ${KIVO_WARNINGS})
target_include_directories(kivo_system_tests PRIVATE tests/system BSP/include)
target_compile_definitions(kivo_system_tests PRIVATE
  KIVO_ARM_IMAGE_DIR="${KIVO_ARM_IMAGE_DIR}" KIVO_SIM="$<TARGET_FILE:kivo-sim>"
  KIVO_SCENARIO_DIR="${CMAKE_SOURCE_DIR}/tests/scenarios"
  KIVO_WALLPAPER_TOOL="$<TARGET_FILE:kivo-wallpaper>" KIVO_DEFAULT_WALLPAPER="${CMAKE_SOURCE_DIR}/firmware/wallpaper.bmp")
target_link_libraries(kivo_system_tests PRIVATE kivo_live GTest::gtest_main)
add_dependencies(kivo_system_tests kivo-sim kivo-wallpaper)
gtest_discover_tests(kivo_system_tests DISCOVERY_TIMEOUT 60)

# The wallpaper in the repository is the picture its generator draws.
add_test(NAME DefaultWallpaperIsTheGeneratorsPicture
  COMMAND sh -c "\"$1\" \"$2\" && cmp \"$2\" \"$3\"" check
          $<TARGET_FILE:kivo-default-wallpaper> ${CMAKE_BINARY_DIR}/wallpaper_check.bmp
          ${CMAKE_SOURCE_DIR}/firmware/wallpaper.bmp)

# Scenario files: each tests/scenarios/NAME.scenario runs on the default image and passes when
# kivo-sim exits 0.
file(GLOB KIVO_SCENARIOS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/scenarios/*.scenario)
foreach(scenario ${KIVO_SCENARIOS})
  get_filename_component(name ${scenario} NAME_WE)
  add_test(NAME scenario.${name}
    COMMAND $<TARGET_FILE:kivo-sim> --script ${scenario} ${KIVO_ARM_IMAGE_DIR}/kivo.elf
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endforeach()

# The web page in headless Chromium and the HTTP API (node's test runner, Playwright from
# tests/web/package.json), and the serial back ends with terminal programs from Debian.
find_program(KIVO_NODE node REQUIRED)
add_test(NAME WebPageAndApi COMMAND ${KIVO_NODE} --test WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/web)
set_tests_properties(WebPageAndApi PROPERTIES TIMEOUT 300
  ENVIRONMENT "KIVO_SIM=$<TARGET_FILE:kivo-sim>;KIVO_ARM_IMAGE_DIR=${KIVO_ARM_IMAGE_DIR}")
find_program(KIVO_EXPECT expect REQUIRED)
foreach(mode pty tcp)
  add_test(NAME SerialLineOver_${mode} COMMAND ${KIVO_EXPECT} ${CMAKE_SOURCE_DIR}/tests/serial/terminal_session.exp
           $<TARGET_FILE:kivo-sim> ${KIVO_ARM_IMAGE_DIR}/web_panel.elf ${mode})
  set_tests_properties(SerialLineOver_${mode} PROPERTIES TIMEOUT 120)
endforeach()
add_test(NAME ClockDialogOverThePseudoTerminal COMMAND ${KIVO_EXPECT} ${CMAKE_SOURCE_DIR}/tests/serial/clock_dialog.exp
         $<TARGET_FILE:kivo-sim> ${KIVO_ARM_IMAGE_DIR}/kivo.elf)
set_tests_properties(ClockDialogOverThePseudoTerminal PROPERTIES TIMEOUT 120)

# The set-up's Debian mirror comes from the apt sources it is pointed at, never from the script.
add_test(NAME SetupTakesTheMirrorFromTheAptSources
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/setup/mirror_test.sh ${CMAKE_SOURCE_DIR}/scripts/setup.sh)
add_test(NAME TypingOnTheConsoleTerminal COMMAND ${KIVO_EXPECT} ${CMAKE_SOURCE_DIR}/tests/serial/stdio_typing.exp
         $<TARGET_FILE:kivo-sim> ${KIVO_ARM_IMAGE_DIR}/echo_numbers.elf)
set_tests_properties(TypingOnTheConsoleTerminal PROPERTIES TIMEOUT 60)
add_test(NAME ClockDialogFromPicocom COMMAND bash ${CMAKE_SOURCE_DIR}/tests/serial/picocom_clock.sh
         $<TARGET_FILE:kivo-sim> ${KIVO_ARM_IMAGE_DIR}/kivo.elf)
set_tests_properties(ClockDialogFromPicocom PROPERTIES TIMEOUT 120)

# The debugger's port driven by Debian's gdb-multiarch: tests/gdb/NAME.gdb against kivo-sim with
# the options beside it.
find_program(KIVO_GDB gdb-multiarch REQUIRED)
foreach(case "wheel_interrupt|--until;3s" "watch_distance|--until;3s" "memory_write|--until;3s"
             "determinism|--until;4s" "interrupt_and_attach|--until;5s;--realtime")
  string(REPLACE "|" ";" parts "${case}")
  list(POP_FRONT parts name)
  add_test(NAME gdb.${name} COMMAND bash ${CMAKE_SOURCE_DIR}/tests/gdb/run_gdb.sh $<TARGET_FILE:kivo-sim>
           ${KIVO_ARM_IMAGE_DIR}/kivo.elf ${CMAKE_SOURCE_DIR}/tests/gdb/${name}.gdb ${parts})
  set_tests_properties(gdb.${name} PROPERTIES TIMEOUT 180)
endforeach()
