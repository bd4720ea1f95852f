# A run held at a breakpoint and continued prints the same UART bytes as one without a debugger.
# same-uart: --until 4s
# replay: 0 passed
set pagination off
set remotetimeout 30
target remote 127.0.0.1:@PORT@
break wheelTickHandler
continue
# expect: ^Breakpoint 1, wheelTickHandler
continue
# expect: ^Breakpoint 1, wheelTickHandler
delete
detach
