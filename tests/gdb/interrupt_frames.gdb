# With the exception frames' unwinder, source-level stepping goes through interrupt handlers and
# back: finish out of the wheel's handler runs to the interrupted instruction in main, in the
# interrupted mode on its own stack; next off the handler's end lands in main; a stop at the
# IRQ's vector in the ROM unwinds to main too, and finish from there returns to it.
set pagination off
set remotetimeout 30
source @ROOT@/tools/kivo-sim/exception_frames.py
target remote 127.0.0.1:@PORT@
break wheelTickHandler
continue
# expect: ^Breakpoint 1, wheelTickHandler \(\) at .*proyecto\.cpp:[0-9]+
bt
# expect: ^#0 +wheelTickHandler \(\) at .*proyecto\.cpp
# expect: ^#1 +0x[0-9a-f]+ in main \(\) at .*proyecto\.cpp
# At the handler's first instruction lr_irq is the interrupted instruction + 4.
set $back = $lr - 4
set $interrupted_sp = $sp_svc
# Another mode's banked register is written and read back without the core leaving its mode.
set $saved = $sp_abt
set $sp_abt = 0x0c7ff010
print/x $sp_abt
# expect: ^\$1 = 0xc7ff010$
print/x $cpsr & 0x1f
# expect: ^\$2 = 0x12$
set $sp_abt = $saved
python gdb.execute("finish", from_tty=True)
# expect: ^Run till exit from #0 +wheelTickHandler \(\)
# expect: ^main \(\) at .*proyecto\.cpp:[0-9]+
print $pc == $back && $sp == $interrupted_sp
# expect: ^\$3 = true$
print/x $cpsr & 0x1f
# expect: ^\$4 = 0x13$
continue
# expect: ^Breakpoint 1, wheelTickHandler
python
# next, line by line, until the handler has returned
for _ in range(12):
    gdb.execute("next")
    if gdb.selected_frame().name() != "wheelTickHandler":
        break
print("after next: in %s, mode 0x%x" % (gdb.selected_frame().name(), int(gdb.parse_and_eval("$cpsr")) & 0x1f))
end
# expect: ^after next: in main, mode 0x13$
delete
# A breakpoint on every IRQ entry in the ROM: the non-vectored one and the 26 vectored ones.
python
for address in range(0x18, 0x20 + 4 * 26, 4):
    if address != 0x1C:
        gdb.Breakpoint("*%d" % address, internal=True, temporary=True)
end
continue
# expect: breakpoint -?[0-9]+, 0x0000[0-9a-f]{4} in \?\? \(\)
set $back = $lr - 4
set $interrupted_sp = $sp_svc
stepi 3
bt
# expect: ^#0 +0x0000[0-9a-f]{4} in \?\? \(\)
# expect: ^#1 +0x[0-9a-f]+ in main \(\) at .*proyecto\.cpp
delete
python gdb.execute("finish", from_tty=True)
# expect: ^Run till exit from #0 +0x0000[0-9a-f]{4} in \?\? \(\)
# expect: ^main \(\) at .*proyecto\.cpp:[0-9]+
print $pc == $back && $sp == $interrupted_sp
# expect: ^\$5 = true$
print/x $cpsr & 0x1f
# expect: ^\$6 = 0x13$
detach
# expect: Inferior 1 .* detached
