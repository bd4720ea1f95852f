# kill ends the run at once, as --until would: the transcript is written and the exit status is
# that of a clean run, long before the real-time run's end.
# uart: ^Kivo Firmware 0\.01
# sim: killed by the debugger: the run ends
set pagination off
set remotetimeout 30
target remote 127.0.0.1:@PORT@
break wheelTickHandler
continue
# expect: ^Breakpoint 1, wheelTickHandler
kill
# expect: \[Inferior 1 .* killed\]
