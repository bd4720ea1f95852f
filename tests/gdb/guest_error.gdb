# A write where the chip has no register stops the run and shows in GDB as SIGSEGV, with the
# reason in GDB's console, in main at the store; the board cannot go on (but back in its history,
# and forward to the fault again), and kill ends the run with the exit status of a guest error.
# image: guest_error.elf
# status: 1
# sim: kivo-sim: .*0x01d00030
set pagination off
set remotetimeout 30
target remote 127.0.0.1:@PORT@
continue
# expect: ^kivo-sim: .*0x01d00030
# expect: received signal SIGSEGV
# expect: main \(\) at .*guest_error\.cpp:[89]
bt
# expect: ^#0 .*main \(\) at .*guest_error\.cpp:[89]
# Back from the fault, and forward through the history to it again. The core is at the store,
# which never completed: one step back is the instruction before it.
x/i $pc
# expect: str\s+r2, \[r3, #48\]
set $fault = $pc
reverse-stepi
print $pc == $fault - 4
# expect: = true$
reverse-stepi 19
print $pc != $fault
# expect: = true$
continue
# expect: received signal SIGSEGV
print $pc == $fault
# expect: = true$
continue
# expect: received signal SIGSEGV
kill
# expect: \[Inferior 1 .* killed\]
