# Going back with the board's history: reverse-continue stops at the breakpoint's hit before and
# then at the start of the history (the debugger's attach); reverse-stepi back over the wheel
# interrupt's handler, its entry and the code it interrupted, and continue forward through the
# history to the present, give back every register, CPSR and the memory GDB reads.
set pagination off
set remotetimeout 30
target remote 127.0.0.1:@PORT@
# The registers, CPSR and a digest of the words above the stack pointer and of the distance the
# handler's tick adds to, as GDB reads them.
define seen
  set $k = 0
  set $m = valor_distancia_max
  while $k < 64
    set $m = $m * 31 + *(unsigned int *)($sp + 4 * $k)
    set $k = $k + 1
  end
  set $r = $r0 + 3 * $r1 + 5 * $r2 + 7 * $r3 + 11 * $r4 + 13 * $r5 + 17 * $r6 + 19 * $r7
  set $r = $r * 31 + $r8 + 3 * $r9 + 5 * $r10 + 7 * $r11 + 11 * $r12 + 13 * (unsigned int) $sp
  set $r = $r * 31 + 17 * (unsigned int) $lr + 19 * (unsigned int) $pc + 23 * $cpsr + 29 * (unsigned int) $sp_usr
  set $r = $r * 31 + $spsr_irq + 3 * $lr_irq + 5 * (unsigned int) $sp_svc + 7 * $lr_svc
end
define same_as
  print $r == $arg0 && $m == $arg1 && $pc == $arg2 && $cpsr == $arg3
end
break wheelTickHandler
continue
# expect: ^Breakpoint 1, wheelTickHandler \(\)
set $first = valor_distancia_max
continue
# expect: ^Breakpoint 1, wheelTickHandler \(\)
print valor_distancia_max != $first
# expect: = true$
seen
set $r_p = $r
set $m_p = $m
set $pc_p = $pc
set $cpsr_p = $cpsr
reverse-continue
# expect: ^Breakpoint 1, wheelTickHandler \(\)
print valor_distancia_max == $first
# expect: = true$
reverse-continue
# expect: ^No more reverse-execution history\.
continue
# expect: ^Breakpoint 1, wheelTickHandler \(\)
continue
# expect: ^Breakpoint 1, wheelTickHandler \(\)
same_as $r_p $m_p $pc_p $cpsr_p
# expect: = true$
# Back before the interrupt came in: out of IRQ mode.
reverse-stepi 3000
print ($cpsr & 0x1f) != 0x12
# expect: = true$
seen
set $r_a = $r
set $m_a = $m
set $pc_a = $pc
set $cpsr_a = $cpsr
# A few steps there and back again.
stepi 5
reverse-stepi 5
seen
same_as $r_a $m_a $pc_a $cpsr_a
# expect: = true$
continue
# expect: ^Breakpoint 1, wheelTickHandler \(\)
seen
same_as $r_p $m_p $pc_p $cpsr_p
# expect: = true$
reverse-stepi 3000
seen
same_as $r_a $m_a $pc_a $cpsr_a
# expect: = true$
delete
monitor history
# expect: history from 0\.000000 s: [0-9]+ snapshots, [0-9.]+ MB held; in the past
continue
# expect: ^No more reverse-execution history\.
detach
# same-uart: --until 3s
