# The same ARM loops on kivo-sim, QEMU and bare Unicorn (figures printed by the bench target).
# Each loop is built for two start-ups: the virtual board's (main at 0x0C100000, returning to the
# boot program) and a bare Versatile/PB machine's (_start at 0x10000, semihosting exit), and each
# with its pass count and with none, whose run is the start-up to subtract.
find_program(KIVO_ARM_GCC arm-none-eabi-gcc REQUIRED)
set(KIVO_PEER_CRC32_PASSES 40000)
set(KIVO_PEER_CALL_PASSES 10000000)
set(KIVO_PEER_POLL_PASSES 1000000)
set(peer_dir ${CMAKE_SOURCE_DIR}/bench/peers)
set(peer_flags -mcpu=arm7tdmi -marm -nostdlib -nostartfiles -Wl,--no-warn-rwx-segments)
# The register each polling loop reads: UART0's status (UTRSTAT0), the PL011's flag register (UARTFR).
set(peer_board_link -T${CMAKE_SOURCE_DIR}/firmware/kivo.ld -DPOLL_REGISTER=0x01D00010)
set(peer_versatile_link -Wl,-Ttext=0x10000 -Wl,-e,_start -DPOLL_REGISTER=0x101F1018)
set(peer_images)
set(peer_workload_crc32 1)
set(peer_workload_calls 2)
set(peer_workload_poll 3)
foreach(start board versatile)
  foreach(workload crc32 calls poll)
    string(TOUPPER ${workload} upper)
    if(workload STREQUAL calls)
      set(upper CALL)
    endif()
    foreach(count full empty)
      set(passes 0)
      if(count STREQUAL full)
        set(passes ${KIVO_PEER_${upper}_PASSES})
      endif()
      set(image ${CMAKE_BINARY_DIR}/peers/peer_${start}_${workload}_${count}.elf)
      add_custom_command(OUTPUT ${image}
        COMMAND ${KIVO_ARM_GCC} ${peer_flags} ${peer_${start}_link} -DWORKLOAD=${peer_workload_${workload}}
                -DCOUNT=${passes} ${peer_dir}/start_${start}.S ${peer_dir}/loops.S -o ${image}
        DEPENDS ${peer_dir}/start_${start}.S ${peer_dir}/loops.S ${CMAKE_SOURCE_DIR}/firmware/kivo.ld
        COMMENT "Peer image peer_${start}_${workload}_${count}.elf" VERBATIM)
      list(APPEND peer_images ${image})
    endforeach()
  endforeach()
endforeach()
add_custom_target(kivo_peer_images DEPENDS ${peer_images})
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/peers)

add_executable(kivo-bare-unicorn ${peer_dir}/bare_unicorn.cpp)
target_compile_options(kivo-bare-unicorn PRIVATE ${KIVO_WARNINGS})
target_link_libraries(kivo-bare-unicorn PRIVATE kivo_cpu)

add_executable(kivo_bench_peers ${peer_dir}/peers.cpp)
target_compile_options(kivo_bench_peers PRIVATE ${KIVO_WARNINGS})
target_compile_definitions(kivo_bench_peers PRIVATE KIVO_PEER_CRC32_PASSES=${KIVO_PEER_CRC32_PASSES}ULL
  KIVO_PEER_CALL_PASSES=${KIVO_PEER_CALL_PASSES}ULL KIVO_PEER_POLL_PASSES=${KIVO_PEER_POLL_PASSES}ULL)
add_dependencies(kivo_bench_peers kivo_peer_images kivo-bare-unicorn kivo-sim)
