# The wheel's interrupt: the core in IRQ mode at the handler, registers, the source line, the
# interrupted main below it and finish back into the handler; stepi moves one instruction.
set pagination off
set remotetimeout 30
target remote 127.0.0.1:@PORT@
# expect: ^0x00000000 in
info registers
# expect: ^cpsr +0xd3
break wheelTickHandler
continue
# expect: ^Breakpoint 1, wheelTickHandler \(\) at .*proyecto\.cpp:[0-9]+
print/x $cpsr & 0x1f
# expect: ^\$1 = 0x12$
set $before = $pc
stepi
print $pc - $before
# expect: ^\$2 = 4$
list
# expect: wheelTick = TRUE;
bt
# expect: ^#0 .*wheelTickHandler
# expect: ^#1 .* in main \(\)
break calcula_distancia_max
continue
# expect: ^Breakpoint 2, calcula_distancia_max
finish
# expect: wheelTickHandler \(\) at .*proyecto\.cpp:5[34]
print/x $cpsr & 0x1f
# expect: ^\$3 = 0x12$
monitor time
# expect: ^virtual time [0-9.]+ s, [0-9]+ instructions
delete
detach
# expect: Inferior 1 .* detached
