/*
 * Appends to a caller's buffer through put, which drops what does not fit and leaves a closed
 * string after each character.
 */
#include "text.h"

void text_start(struct text* t, char* buffer, unsigned size) {
  t->at = buffer;
  /* size must not be 0. */
  t->end = buffer + size - 1;
  *t->at = '\0';
}

static void put(struct text* t, char c) {
  if (t->at < t->end) {
    *t->at++ = c;
    *t->at = '\0';
  }
}

void text_add(struct text* t, const char* s) {
  while (*s != '\0') {
    put(t, *s++);
  }
}

void text_hex(struct text* t, unsigned value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    put(t, "0123456789abcdef"[(value >> shift) & 0xFu]);
  }
}

void text_decimal(struct text* t, unsigned value) {
  /* Ten digits hold 4294967295; they come out lowest first, so the second loop reverses them. */
  char digits[10];
  int n = 0;
  do {
    digits[n++] = (char)('0' + value % 10u);
    value /= 10u;
  } while (value != 0);
  while (n > 0) {
    put(t, digits[--n]);
  }
}
