# The source-level commands GDB makes of reverse steps and breakpoints: back out of the function
# that stored the distance to the handler's call of it, back over the line before, and back into
# the function that line called, at its end; there, writes are refused; forward again by finish
# and next through the history.
set pagination off
set remotetimeout 30
source @ROOT@/tools/kivo-sim/exception_frames.py
target remote 127.0.0.1:@PORT@
watch valor_distancia_max
continue
# expect: ^New value = 2$
delete
reverse-finish
# expect: ^wheelTickHandler \(\) at .*proyecto\.cpp:53$
# expect: calcula_distancia_max\(\);
reverse-next
# expect: \s52\s+tiempo_entre_tick = timer3_stop\(\);
reverse-step
# expect: timer3_stop \(\) at .*timers\.cpp
# The past is as it was: writes to it are refused.
python
for write in ("set var valor_distancia_max = 99", "set $r0 = 7"):
    try:
        gdb.execute(write)
        print("written:", write)
    except gdb.error as e:
        print("refused:", e)
end
# expect: ^refused: Cannot access memory at address 0x
# expect: ^refused: .*E01
print valor_distancia_max
# expect: ^\$1 = 0$
finish
# expect: ^Value returned is \$2 = [0-9]+$
next
# expect: ^53\s+calcula_distancia_max\(\);
detach
