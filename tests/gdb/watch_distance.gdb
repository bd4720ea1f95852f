# A watchpoint on the ride distance stops in the wheel's handler, at its store, with the old and
# the new value.
set pagination off
set remotetimeout 30
target remote 127.0.0.1:@PORT@
watch valor_distancia_max
# expect: ^Hardware watchpoint 1: valor_distancia_max
continue
# expect: ^Old value = 0$
# expect: ^New value = [1-9][0-9]*$
# expect: calcula_distancia_max \(\) at .*control_velocidad\.cpp:3[01]
bt
# expect: ^#1 .*wheelTickHandler
delete
detach
