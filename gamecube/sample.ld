/* The sample's program is its DOL's one text section. */
ENTRY(_start)
SECTIONS {
  . = 0x80003100;
  .image : {
    *(.text.start)
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.* .sdata .sdata.*)
    *(.bss .bss.* .sbss .sbss.* COMMON)
    . = ALIGN(32);
  }
  /DISCARD/ : { *(.comment) *(.eh_frame) *(.note*) *(.gnu.attributes) }
}
