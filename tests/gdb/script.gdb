# A scenario under the debugger: the script waits for the debugger from the first instruction, a
# breakpoint holds the script as it holds the board, and the script's result is the run's, told
# to GDB as the program's exit.
# sim: clock_dialog_english\.scenario: passed
# uart: Kivo Firmware 0\.01
set pagination off
set remotetimeout 30
target remote 127.0.0.1:@PORT@
# expect: ^0x00000000 in
break wheelTickHandler
continue
# expect: ^Breakpoint 1, wheelTickHandler
monitor time
# expect: ^virtual time [0-9]\.[0-9]+ s
delete
continue
# expect: \[Inferior 1 \(.*\) exited normally\]
