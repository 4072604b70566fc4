/* The disc's apploader: the console's boot code calls it to find the DOL on the disc and
   load it. It reads each piece into a buffer of its own and copies it into place, so the
   disc drive never writes anywhere else, and it loads nothing it has not checked first. */
#include "gecko.h"
#include "hardware.h"
#include "text.h"

enum {
  kDiscInfoOffset = 0x420, /* the disc header's DOL and file system table offsets */
  kDolHeaderSize = 0x100,
  kTextSections = 7,
  kSections = 18,
  kTextOffsets = 0x00,
  kTextAddresses = 0x48,
  kTextSizes = 0x90,
  kBssAddress = 0xD8,
  kBssSize = 0xDC,
  kEntryPoint = 0xE0,
  kPiece = 0x8000,
  kReadAlign = 4 /* the drive reads from offsets that are a multiple of this */
};

/* A program may take the memory above the system's globals and exception vectors, and below
   this code: MEM1 holds 24 MiB, and the boot code lies above the apploader. */
#define KOVREL_LOWEST 0x80003100u
extern char apploader_base[], apploader_bss[], apploader_end[];

typedef void (*report_fn)(const char*, ...);

static unsigned char bounce[kPiece + 64] __attribute__((aligned(32)));
static unsigned char dol[kDolHeaderSize];
static unsigned dolOffset;
static int step;          /* what the last read brought */
static int section;       /* the section being loaded */
static unsigned loaded;   /* of it, the bytes in place */
static unsigned skip;     /* bytes at the buffer's start that precede what was asked for */
static unsigned wanted;   /* bytes asked for, after those */
static char refusal[160]; /* why the DOL was not loaded, or empty */
static report_fn report;  /* the boot code's log */

enum { kAskDiscInfo, kAskDolHeader, kCheckDol, kLoading, kDone };

static unsigned field(unsigned at) { return be32(dol + at); }
static unsigned offsetOf(int i) { return field(kTextOffsets + 4u * (unsigned)i); }
static unsigned addressOf(int i) { return field(kTextAddresses + 4u * (unsigned)i); }
static unsigned sizeOf(int i) { return field(kTextSizes + 4u * (unsigned)i); }

static void name(struct text* t, int i) {
  if (i < kTextSections) {
    text_add(t, "text section ");
    text_decimal(t, (unsigned)i);
  } else if (i < kSections) {
    text_add(t, "data section ");
    text_decimal(t, (unsigned)(i - kTextSections));
  } else {
    text_add(t, "the BSS");
  }
}

static int fits(unsigned address, unsigned size) {
  const unsigned highest = (unsigned)apploader_base;
  return address >= KOVREL_LOWEST && address <= highest && size <= highest - address;
}

static void refuse(int i, unsigned address, unsigned size) {
  struct text t;
  text_start(&t, refusal, sizeof refusal);
  text_add(&t, "KOVREL APPLOADER refused: ");
  name(&t, i);
  text_add(&t, " at 0x");
  text_hex(&t, address, 8);
  text_add(&t, " size 0x");
  text_hex(&t, size, 8);
  text_add(&t, " lies outside 0x");
  text_hex(&t, KOVREL_LOWEST, 8);
  text_add(&t, "-0x");
  text_hex(&t, (unsigned)apploader_base, 8);
  text_add(&t, "; the DOL is not loaded\n");
}

/* Every section and the BSS in bounds, and the entry point in a text section. */
static int checked(void) {
  int entryFound = 0;
  for (int i = 0; i < kSections; ++i) {
    if (sizeOf(i) != 0 && !fits(addressOf(i), sizeOf(i))) {
      refuse(i, addressOf(i), sizeOf(i));
      return 0;
    }
    const unsigned entry = field(kEntryPoint);
    entryFound = entryFound || (i < kTextSections && sizeOf(i) != 0 && entry >= addressOf(i) &&
                                entry - addressOf(i) < sizeOf(i));
  }
  if (field(kBssSize) != 0 && !fits(field(kBssAddress), field(kBssSize))) {
    refuse(kSections, field(kBssAddress), field(kBssSize));
    return 0;
  }
  if (!entryFound) {
    struct text t;
    text_start(&t, refusal, sizeof refusal);
    text_add(&t, "KOVREL APPLOADER refused: the entry point 0x");
    text_hex(&t, field(kEntryPoint), 8);
    text_add(&t, " is in no text section; the DOL is not loaded\n");
  }
  return entryFound;
}

/* Asks for `size` bytes at disc offset `at` into the buffer. */
static int ask(unsigned at, unsigned size, void** dst, unsigned* length, unsigned* offset) {
  skip = at % kReadAlign;
  wanted = size;
  forget_cached(bounce, sizeof bounce);
  *dst = bounce;
  *length = (skip + size + kCacheLine - 1u) & ~(kCacheLine - 1u);
  *offset = at - skip;
  return 1;
}

static void copy(unsigned char* to, const unsigned char* from, unsigned size) {
  for (unsigned i = 0; i < size; ++i) {
    to[i] = from[i];
  }
}

/* The next piece of the sections still to load, or 0 when all are in place. */
static int next(void** dst, unsigned* length, unsigned* offset) {
  for (; section < kSections; ++section, loaded = 0) {
    if (loaded < sizeOf(section)) {
      const unsigned left = sizeOf(section) - loaded;
      return ask(dolOffset + offsetOf(section) + loaded, left < kPiece ? left : kPiece, dst,
                 length, offset);
    }
  }
  for (int i = 0; i < kSections; ++i) {
    if (sizeOf(i) != 0) {
      make_visible((const void*)addressOf(i), sizeOf(i));
    }
  }
  step = kDone;
  return 0;
}

static void apploader_init(report_fn given) { report = given; }

static int apploader_main(void** dst, unsigned* length, unsigned* offset) {
  *length = 0;
  forget_cached(bounce, sizeof bounce);
  const unsigned char* got = bounce + skip;
  switch (step) {
    case kAskDiscInfo:
      step = kAskDolHeader;
      return ask(kDiscInfoOffset, 4, dst, length, offset);
    case kAskDolHeader:
      dolOffset = be32(got);
      step = kCheckDol;
      return ask(dolOffset, kDolHeaderSize, dst, length, offset);
    case kCheckDol:
      copy(dol, got, kDolHeaderSize);
      if (!checked()) {
        if (report != 0) {
          report("%s", refusal);
        }
        step = kDone;
        return 0;
      }
      /* Cleared first, so that a section that overlaps it keeps its bytes. */
      if (field(kBssSize) != 0) {
        unsigned char* bss = (unsigned char*)field(kBssAddress);
        for (unsigned i = 0; i < field(kBssSize); ++i) {
          bss[i] = 0;
        }
      }
      step = kLoading;
      return next(dst, length, offset);
    case kLoading:
      copy((unsigned char*)addressOf(section) + loaded, got, wanted);
      loaded += wanted;
      return next(dst, length, offset);
    default:
      return 0;
  }
}

/* Where the console goes once a DOL was refused: the reason, again and again. */
static void refused_forever(void) { gecko_repeat(refusal); }

static void* apploader_close(void) {
  if (refusal[0] != '\0' || step != kDone) {
    return (void*)refused_forever;
  }
  return (void*)field(kEntryPoint);
}

void apploader_entry(void (**init)(report_fn), int (**main)(void**, unsigned*, unsigned*),
                     void* (**close)(void)) {
  /* The boot code loads this program's bytes, not the zeros after them. */
  for (char* at = apploader_bss; at < apploader_end; ++at) {
    *at = 0;
  }
  *init = apploader_init;
  *main = apploader_main;
  *close = apploader_close;
}
