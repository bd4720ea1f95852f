# A write where the chip has no register stops the run and shows in GDB as SIGSEGV, with the
# reason in GDB's console, in main where the store is (the run stops at the end of the store's basic
# block, on the line after it); the board cannot go on, and kill ends
# the run with the exit status of a guest error.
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
continue
# expect: received signal SIGSEGV
kill
# expect: \[Inferior 1 .* killed\]
