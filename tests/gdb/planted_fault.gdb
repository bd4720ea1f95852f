# The README's walk-through: from the symptom (the distance went back) backwards to the store
# that caused it, a ring index one past its ring.
# image: planted_fault.elf
set pagination off
set remotetimeout 30
target remote 127.0.0.1:@PORT@
break distance_went_back
continue
# expect: ^Breakpoint 1, distance_went_back \(before=1680, now=now@entry=9\)
watch -l ride.distance_cm
reverse-continue
# expect: ^Old value = 9$
# expect: ^New value = 1890$
# expect: in wheel_pulse \(\) at .*planted_fault\.cpp:27
# expect: ride\.pulses\[slot\] = \(uint16\)pulse_count;
print slot
# expect: ^\$1 = 8$
print &ride.pulses[slot] == (uint16 *) &ride.distance_cm
# expect: ^\$2 = true$
reverse-continue
# expect: ^Old value = 1890$
# expect: ^New value = 1680$
# expect: planted_fault\.cpp:26
delete
continue
# expect: ^No more reverse-execution history\.
detach
# uart: distance went back from 1680 to 9 cm
