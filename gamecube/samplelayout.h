/* Where the sample's DOL puts its parts in the console's memory. The sample's template
   package is cut to this layout, and the program it carries checks the ROM area there. */
#ifndef KOVREL_GAMECUBE_SAMPLELAYOUT_H
#define KOVREL_GAMECUBE_SAMPLELAYOUT_H

#define KOVREL_SAMPLE_TEXT_ADDRESS 0x80003100u /* text section 0: the program */
#define KOVREL_SAMPLE_TEXT_SIZE 0x2000u        /* room for it; the build checks that it fits */
#define KOVREL_SAMPLE_ROM_AREA_SIZE 0x400000u
#define KOVREL_SAMPLE_CHUNK1_SIZE 0x30u
#define KOVREL_SAMPLE_SECURITY_CODE_SIZE 16u
#define KOVREL_SAMPLE_CHUNK2_SIZE 0x40u
/* Data section 0 is the ROM area; data section 1 is chunk 1 and then the security code. */
#define KOVREL_SAMPLE_ROM_AREA (KOVREL_SAMPLE_TEXT_ADDRESS + KOVREL_SAMPLE_TEXT_SIZE)
#define KOVREL_SAMPLE_DATA1 (KOVREL_SAMPLE_ROM_AREA + KOVREL_SAMPLE_ROM_AREA_SIZE)
#define KOVREL_SAMPLE_SECURITY_CODE (KOVREL_SAMPLE_DATA1 + KOVREL_SAMPLE_CHUNK1_SIZE)
#define KOVREL_SAMPLE_DATA2 (KOVREL_SAMPLE_SECURITY_CODE + KOVREL_SAMPLE_SECURITY_CODE_SIZE)
/* A framebuffer of its own for the verdict on screen, physical address, between the sections
   and the stack: room for 640 x 576 pixels of two bytes. */
#define KOVREL_SAMPLE_XFB 0x00800000u
#define KOVREL_SAMPLE_XFB_SIZE (640u * 576u * 2u)
/* The stack, well above every section. */
#define KOVREL_SAMPLE_STACK_TOP 0x81700000u

#endif
