# reverse-continue with a watchpoint stops at the store before, GDB showing the value after it
# and the value before; once more, at the store before that; then at the start of the history.
set pagination off
set remotetimeout 30
target remote 127.0.0.1:@PORT@
watch valor_distancia_max
continue
# expect: ^Old value = 0$
# expect: ^New value = 2$
continue
# expect: ^Old value = 2$
# expect: ^New value = 4$
reverse-continue
# expect: ^Hardware watchpoint 1: valor_distancia_max
# expect: ^Old value = 4$
# expect: ^New value = 2$
# expect: calcula_distancia_max \(\) at .*control_velocidad\.cpp:30
reverse-continue
# expect: ^Old value = 2$
# expect: ^New value = 0$
reverse-continue
# expect: ^No more reverse-execution history\.
print valor_distancia_max
# expect: ^\$1 = 0$
# Forward through the history: the same stores, to the present.
continue
# expect: ^Old value = 0$
# expect: ^New value = 2$
delete
continue
# expect: ^No more reverse-execution history\.
print valor_distancia_max
# expect: ^\$2 = 4$
detach
# same-uart: --until 3s
