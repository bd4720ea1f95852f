# GDB's unwinder for the frames an IRQ or FIQ starts on the ARM7TDMI, for kivo-sim's debugger port,
# and the refresh of GDB's registers after a monitor command:
#   gdb-multiarch -x tools/kivo-sim/exception_frames.py build/arm/kivo.elf
#
# GDB keeps the registers it read at the last stop until the board runs again, and a monitor
# command is not a run: after `monitor reset` it would still show the pc from before the reset,
# and a `stepi` (which GDB carries out on ARM with a breakpoint after the instruction it believes
# is next) would run the whole start-up. The hook below makes GDB read them again after every
# monitor command.
#
# An interrupt handler runs in its own mode, on its own banked r13 and r14. The compiler's frame
# information describes the handler's stack only, so without help GDB takes the handler's stack
# for the interrupted code's: `bt` still shows the interrupted function, but `finish` out of the
# handler never matches the frame it returns to, and `step` cannot tell that an interrupt came in
# between two instructions. This unwinder gives the frame below a handler the registers the core
# goes back to: the return address (the interrupted instruction), r13 and r14 of the interrupted
# mode and its CPSR from the handler's SPSR, all read from the banked registers kivo-sim's port
# describes. It takes the frames that run in IRQ or FIQ mode at the exception vectors and in the
# boot program's dispatch (ROM below 0x1000), and in a function that starts as the compiler's
# interrupt handlers start (`sub lr, lr, #4`); every other frame is left to GDB.
#
# FIQ's banked r8..r12 are taken as the interrupted code's: the firmware uses no FIQ.

import gdb
from gdb.unwinder import Unwinder, register_unwinder

MODE_FIQ, MODE_IRQ = 0x11, 0x12
BANK = {0x10: "usr", 0x1F: "usr", 0x11: "fiq", 0x12: "irq", 0x13: "svc", 0x17: "abt", 0x1B: "und"}
ROM_END = 0x1000
SUB_LR_4 = 0xE24EE004        # sub lr, lr, #4: an IRQ or FIQ handler's first instruction
PROLOGUE_LIMIT = 8           # instructions of a handler's entry looked at


class FrameId:
    # GDB wants both as values of its own (gdb.Value), not Python integers.
    def __init__(self, sp, pc):
        self.sp = sp
        self.pc = pc


def word(address):
    return int.from_bytes(gdb.selected_inferior().read_memory(address, 4).tobytes(), "little")


def arm_immediate(field):
    rotate, value = (field >> 8) * 2, field & 0xFF
    return ((value >> rotate) | (value << (32 - rotate))) & 0xFFFFFFFF if rotate else value


def function_start(pc):
    try:
        block = gdb.block_for_pc(pc)
    except RuntimeError:
        return None
    while block is not None and block.function is None:
        block = block.superblock
    return block.start if block is not None else None


def handler_entry(start, pc):
    """Where the handler's entry (up to pc) put the interrupted registers: (bytes below the entry
    sp now, {register: offset from the entry sp}, whether lr was made the return address before
    it was saved, whether it has been made so at all)."""
    below, saved, lr_fixed, fixed_before_save = 0, {}, False, False
    for address in range(start, min(pc, start + 4 * PROLOGUE_LIMIT), 4):
        insn = word(address)
        if insn == SUB_LR_4:
            lr_fixed = True
        elif insn & 0xFFFF0000 == 0xE92D0000:  # push {list}
            regs = [r for r in range(16) if insn >> r & 1]
            below += 4 * len(regs)
            for i, r in enumerate(regs):
                saved[r] = -below + 4 * i
            fixed_before_save = fixed_before_save or (14 in regs and lr_fixed)
        elif insn == 0xE52DE004:  # str lr, [sp, #-4]!
            below += 4
            saved[14] = -below
            fixed_before_save = lr_fixed
        elif insn & 0xFFFFF000 == 0xE24DD000:  # sub sp, sp, #imm
            below += arm_immediate(insn & 0xFFF)
    return below, saved, lr_fixed, fixed_before_save


def dispatch_state(pc, sp):
    """In the ROM's vectors and dispatch: (sp at the vector, address of the saved r0 or None)."""
    if pc < 0x20 + 4 * 26:
        return sp, None  # a branch at the vector: nothing moved yet
    insn = word(pc)
    if insn == 0xE24DD004:  # sub sp, sp, #4
        return sp, None
    if insn == 0xE92D0001:  # stmfd sp!, {r0}
        return sp + 4, None
    return sp + 8, sp  # r0 pushed below the slot the handler's address goes to


class ExceptionFrames(Unwinder):
    def __init__(self):
        super().__init__("kivo exception frames")

    def __call__(self, pending):
        try:
            return self.unwind(pending)
        except (gdb.error, gdb.MemoryError, ValueError):
            return None  # not a frame of ours (or a port without the banked registers)

    def unwind(self, pending):
        cpsr = int(pending.read_register("cpsr")) & 0xFFFFFFFF
        mode = cpsr & 0x1F
        if mode not in (MODE_IRQ, MODE_FIQ):
            return None
        pc = int(pending.read_register("pc")) & 0xFFFFFFFF
        sp = int(pending.read_register("sp")) & 0xFFFFFFFF
        regs = {r: int(pending.read_register("r%d" % r)) & 0xFFFFFFFF for r in range(13)}
        lr = int(pending.read_register("lr")) & 0xFFFFFFFF
        if pc < ROM_END:
            cfa, r0_at = dispatch_state(pc, sp)
            if r0_at is not None:
                regs[0] = word(r0_at)
            return_to, start = lr - 4, 0
        else:
            start = function_start(pc)
            if start is None or word(start) != SUB_LR_4:
                return None
            if word(pc) & 0xFFFF8000 == 0xE8FD8000:  # at the return: ldm sp!, {..., pc}^
                listed = [r for r in range(16) if word(pc) >> r & 1]
                cfa, saved, fixed = sp + 4 * len(listed), {r: -4 * len(listed) + 4 * i for i, r in enumerate(listed)}, True
                saved[14] = saved.pop(15)
            else:
                below, saved, lr_fixed, fixed = handler_entry(start, pc)
                cfa = sp + below
                if 14 not in saved:
                    fixed = lr_fixed
            for r, offset in saved.items():
                if r < 13:
                    regs[r] = word(cfa + offset)
            saved_lr = word(cfa + saved[14]) if 14 in saved else lr
            return_to = saved_lr if fixed else saved_lr - 4
        spsr = int(pending.read_register("spsr_" + BANK[mode])) & 0xFFFFFFFF
        bank = BANK.get(spsr & 0x1F)
        if bank is None:
            return None
        caller = {"r%d" % r: value for r, value in regs.items()}
        if BANK[mode] == bank:
            caller["sp"], caller["lr"] = cfa, lr
        else:
            caller["sp"] = int(pending.read_register("sp_" + bank)) & 0xFFFFFFFF
            caller["lr"] = int(pending.read_register("lr_" + bank)) & 0xFFFFFFFF
        caller["pc"], caller["cpsr"] = return_to, spsr
        as_register = lambda name, value: gdb.Value(value).cast(pending.read_register(name).type)
        info = pending.create_unwind_info(FrameId(as_register("sp", cfa), as_register("pc", start)))
        for name, value in caller.items():
            info.add_saved_register(name, as_register(name, value))
        return info


register_unwinder(None, ExceptionFrames(), replace=True)
gdb.execute("define hookpost-monitor\nmaintenance flush register-cache\nend")
