/* The sample's program: it checks, in the console's memory, what the tool built into the
   DOL, and says what it found over the USB Gecko, one line, again and again. */
#include "gecko.h"
#include "hardware.h"
#include "samplelayout.h"
#include "text.h"

enum { kLanes = 12, kFill = 0xFF };

/* The verdict on screen, for whoever runs the sample in Dolphin's window or on a television:
   the whole picture green when every check passes, red when one fails. The video interface
   is left as the loader set it up; only the framebuffer it shows is ours. */
enum {
  kGreen = 0x91369122u, /* two pixels in the framebuffer's Y U Y V order */
  kRed = 0x515A51F0u,
  kVerticalTiming = 0, /* VI registers, 16 bits each: the active lines in bits 4 to 13 */
  kActiveLines = 240,
  kTopField = 0x1C / 2, /* each field's framebuffer address */
  kBottomField = 0x24 / 2,
  kShifted = 1u << 28 /* the address is given in 32-byte units */
};

static void show(int pass) {
  volatile unsigned* xfb = (volatile unsigned*)(0xC0000000u | KOVREL_SAMPLE_XFB);
  for (unsigned i = 0; i < KOVREL_SAMPLE_XFB_SIZE / 4u; ++i) {
    xfb[i] = pass ? kGreen : kRed;
  }
  volatile unsigned short* vi = (volatile unsigned short*)0xCC002000u;
  const unsigned base = kShifted | (KOVREL_SAMPLE_XFB >> 5);
  /* A loader that leaves the active lines unset (Dolphin's own DOL boot) shows no picture. */
  if ((vi[kVerticalTiming] >> 4) == 0) {
    vi[kVerticalTiming] = (unsigned short)(vi[kVerticalTiming] | kActiveLines << 4);
  }
  vi[kTopField] = (unsigned short)(base >> 16);
  vi[kTopField + 1] = (unsigned short)base;
  vi[kBottomField] = (unsigned short)(base >> 16);
  vi[kBottomField + 1] = (unsigned short)base;
}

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

  show(filled && lanesMatch);
  gecko_repeat(buffer);
}
