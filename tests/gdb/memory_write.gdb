# A write through the debugger into the image changes what the firmware prints.
# uart: ^Qivo Firmware 0\.01
# replay: 2 recording\.scenario:[0-9]+:1: this recording cannot be replayed: the debugger wrote 1 bytes at 0x0C1
set pagination off
set remotetimeout 30
target remote 127.0.0.1:@PORT@
break main
continue
# expect: ^Breakpoint 1, main
find /b 0x0c100000, 0x0c106000, 'K', 'i', 'v', 'o', ' ', 'F', 'i', 'r', 'm'
# expect: pattern found
set var *(char *)$_ = 'Q'
x/s $_
# expect: "Qivo Firmware
delete
detach
