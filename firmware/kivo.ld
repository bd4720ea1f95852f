/* Image for the S3CEV40: loaded at 0x0C100000 and started at main by the boot program.
 * Code first, then constant data, initialised data, zero-initialised data and the frame buffer.
 * Nothing here runs before main: whoever loads the image must zero .bss and .lcdbuffer (the
 * virtual board's loader zeroes every segment beyond its file size, as an ELF loader does), and
 * the firmware has no constructors to run. The image must end below the wallpaper at 0x0C210000. */

ENTRY(main)

MEMORY
{
    IMAGE (rwx) : ORIGIN = 0x0C100000, LENGTH = 0x0C210000 - 0x0C100000
}

SECTIONS
{
    .text : {
        _code_start = .;
        _image_start = .;
        *(.text.main)
        *(.text .text.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        . = ALIGN(4);
    } > IMAGE

    .ARM.exidx : {
        *(.ARM.exidx .ARM.exidx.* .gnu.linkonce.armexidx.*)
        . = ALIGN(4);
        _code_end = .;
    } > IMAGE

    .rodata : {
        _data_start = .;
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > IMAGE

    .data : {
        *(.data .data.*)
        . = ALIGN(4);
    } > IMAGE

    /* No dynamic initialisation: there is no start-up code that would run these. */
    .init_array : { KEEP(*(.init_array .init_array.*)) } > IMAGE
    .fini_array : { KEEP(*(.fini_array .fini_array.*)) } > IMAGE
    ASSERT(SIZEOF(.init_array) == 0, "the image must not need constructors")

    .bss (NOLOAD) : {
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        _bss_end = .;
    } > IMAGE

    /* Frame buffer: 320 x 240 pixels, 4 bits each. The LCD controller addresses it by bank
     * (A27..A22) and offset, so it must not cross a 4 MB boundary. */
    .lcdbuffer (NOLOAD) : ALIGN(16) {
        _lcd_buffer_start = .;
        KEEP(*(.lcdbuffer))
        _lcd_buffer_end = .;
    } > IMAGE
    ASSERT((_lcd_buffer_start >> 22) == ((_lcd_buffer_end - 1) >> 22), "frame buffer crosses a 4 MB bank")

    _data_end = .;
    _image_end = .;
    end = .;

    _code_size = _code_end - _code_start;
    _data_size = (_bss_end - _data_start) - SIZEOF(.init_array) - SIZEOF(.fini_array);
    _total_size = _code_size + _data_size;

    /DISCARD/ : { *(.comment) *(.ARM.attributes) *(.note*) }
}
