# The apploader's first instruction is its entry point, as the header says.
  .section .text.start, "ax"
  .globl _start
_start:
  b apploader_entry
  .section .note.GNU-stack, "", @progbits
