/* Lines out over a USB Gecko in memory card slot B: EXI channel 1, device 0. */
#ifndef KOVREL_GAMECUBE_GECKO_H
#define KOVREL_GAMECUBE_GECKO_H

/* Whether a Gecko answers in slot B; nothing is sent to a slot that holds something else. */
int gecko_present(void);
/* Sends the text, one byte per transfer; a byte the Gecko does not take is tried again a
   bounded number of times, so that a reader who is not there never stops the program. */
void gecko_write(const char* text);
/* Sends the line every half second, for ever, so that a reader who connects late still gets a
   whole one; with no Gecko in the slot it only waits. */
void gecko_repeat(const char* line) __attribute__((noreturn));

#endif
