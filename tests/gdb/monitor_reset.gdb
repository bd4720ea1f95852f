# monitor reset puts the board back to power-on and GDB sees it at once (the script refreshes its
# registers after a monitor command): the pc is the reset vector, and a stepi runs one instruction
# from there, not the start-up up to the instruction after the old pc.
# sim: debugger attached
# replay: 0 passed
set pagination off
set remotetimeout 30
source @ROOT@/tools/kivo-sim/exception_frames.py
target remote 127.0.0.1:@PORT@
break wheelTickHandler
continue
# expect: ^Breakpoint 1, wheelTickHandler
monitor reset
# expect: the board from power-on
info registers pc
# expect: ^pc +0x0 +0x0
stepi
monitor time
# expect: ^virtual time 0\.0+[0-9]+ s, 1 instructions
info registers pc
# expect: ^pc +0x[0-9a-f]{1,3} +0x
bt 1
# expect: ^#0 +0x[0-9a-f]{8} in \?\? \(\)
kill
