/*
 * Polls the Gecko over EXI without interrupts: probing and sending both go through exchange, which
 * selects the device, swaps two bytes in the data register's upper half and deselects it again.
 */
#include "gecko.h"

#include "hardware.h"

enum {
  kChannel = 1,
  kSelectDevice0 = 1u << 7,
  kClock32MHz = 5u << 4,
  kTransferStart = 1u << 0,
  kReadWrite = 2u << 2,
  kTwoBytes = (2u - 1u) << 4,
  kCommandSend = 0xBu << 28,
  kCommandIdentify = 0x9u << 28,
  kByteTaken = 1u << 26,
  kIdentity = 0x0470u,
  kTries = 1000
};

/* One immediate two-byte transfer: the command out, the Gecko's answer back. */
static unsigned exchange(unsigned command) {
  volatile unsigned* exi = exi_channel(kChannel);
  exi[kExiStatus] = kSelectDevice0 | kClock32MHz;
  exi[kExiData] = command;
  exi[kExiControl] = kTwoBytes | kReadWrite | kTransferStart;
  while ((exi[kExiControl] & kTransferStart) != 0) {
  }
  const unsigned answer = exi[kExiData];
  exi[kExiStatus] = 0;
  return answer;
}

int gecko_present(void) { return (exchange(kCommandIdentify) >> 16) == kIdentity; }

void gecko_write(const char* text) {
  for (; *text != '\0'; ++text) {
    /* The cast stops a char above 0x7F from sign-extending over the command bits; 'A' (0x41) gives
       0xB4100000. */
    const unsigned command = kCommandSend | ((unsigned)(unsigned char)*text << 20);
    for (int tries = 0; tries < kTries && (exchange(command) & kByteTaken) == 0; ++tries) {
    }
  }
}

void gecko_repeat(const char* line) {
  const int gecko = gecko_present();
  for (;;) {
    if (gecko) {
      gecko_write(line);
    }
    const unsigned start = ticks();
    /* Unsigned subtraction gives the right elapsed time even when the counter wraps past zero. */
    while (ticks() - start < kTicksPerSecond / 2) {
    }
  }
}
