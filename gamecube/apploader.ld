/* The boot code loads the apploader at 0x81200000 and calls its first instruction. */
ENTRY(_start)
SECTIONS {
  . = 0x81200000;
  apploader_base = .;
  .image : {
    *(.text.start)
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.* .sdata .sdata.*)
    . = ALIGN(32);
  }
  .bss (NOLOAD) : {
    apploader_bss = .;
    *(.bss .bss.* .sbss .sbss.* COMMON)
    apploader_end = .;
  }
  /DISCARD/ : { *(.comment) *(.eh_frame) *(.note*) *(.gnu.attributes) }
}
