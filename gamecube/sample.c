/* The sample's program: it checks, in the console's memory, what the tool built into the
   DOL, and says what it found over the USB Gecko, one line, again and again. */
#include "gecko.h"
#include "hardware.h"
#include "samplelayout.h"
#include "text.h"

enum { kLanes = 12, kFill = 0xFF };

static unsigned crc32(const unsigned char* bytes, unsigned size) {
  unsigned table[256];
  for (unsigned n = 0; n < 256; ++n) {
    unsigned c = n;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    table[n] = c;
  }
  unsigned crc = 0xFFFFFFFFu;
  for (unsigned i = 0; i < size; ++i) {
    crc = table[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
  }
  return ~crc;
}

void sample_main(void) {
  const unsigned char* area = (const unsigned char*)KOVREL_SAMPLE_ROM_AREA;
  const unsigned char* code = (const unsigned char*)KOVREL_SAMPLE_SECURITY_CODE;
  const unsigned romsize = be32(code);
  const int sizeFits = romsize <= KOVREL_SAMPLE_ROM_AREA_SIZE;
  const unsigned used = sizeFits ? romsize : KOVREL_SAMPLE_ROM_AREA_SIZE;

  unsigned char lanes[kLanes] = {0};
  for (unsigned i = 0; i < used; ++i) {
    lanes[i % kLanes] ^= area[i];
  }
  int lanesMatch = sizeFits;
  for (int j = 0; j < kLanes; ++j) {
    lanes[j] = (unsigned char)~lanes[j];
    lanesMatch = lanesMatch && lanes[j] == code[4 + j];
  }
  int filled = 1;
  for (unsigned i = used; i < KOVREL_SAMPLE_ROM_AREA_SIZE; ++i) {
    filled = filled && area[i] == kFill;
  }

  char buffer[160];
  struct text line;
  text_start(&line, buffer, sizeof buffer);
  text_add(&line, "KOVREL SAMPLE romsize=");
  text_decimal(&line, romsize);
  text_add(&line, " crc32=");
  text_hex(&line, crc32(area, used), 8);
  text_add(&line, " lanes=");
  for (int j = 0; j < kLanes; ++j) {
    text_hex(&line, lanes[j], 2);
  }
  text_add(&line, filled ? " fill=ok" : " fill=bad");
  text_add(&line, lanesMatch ? " securitycode=ok" : " securitycode=bad");
  text_add(&line, filled && lanesMatch ? " verdict=pass\n" : " verdict=fail\n");

  const int gecko = gecko_present();
  for (;;) {
    if (gecko) {
      gecko_write(buffer);
    }
    const unsigned start = ticks();
    while (ticks() - start < kTicksPerSecond / 2) {
    }
  }
}
