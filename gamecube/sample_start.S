# The sample's first instructions: interrupts off (no handlers are set up), a stack of its
# own, then the check. Should it return, it stops here.
#include "samplelayout.h"
  .section .text.start, "ax"
  .globl _start
_start:
  mfmsr 3
  rlwinm 3, 3, 0, 17, 15
  mtmsr 3
  isync
  lis 1, KOVREL_SAMPLE_STACK_TOP@h
  ori 1, 1, KOVREL_SAMPLE_STACK_TOP@l
  li 0, 0
  stwu 0, -16(1)
  bl sample_main
1:
  b 1b
  .section .note.GNU-stack, "", @progbits
