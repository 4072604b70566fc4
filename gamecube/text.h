/* A line built in a fixed buffer: nothing here allocates. */
#ifndef KOVREL_GAMECUBE_TEXT_H
#define KOVREL_GAMECUBE_TEXT_H

struct text {
  char* at;
  char* end; /* one before the buffer's end: room is kept for the closing zero */
};

void text_start(struct text* t, char* buffer, unsigned size);
void text_add(struct text* t, const char* s);
void text_hex(struct text* t, unsigned value, int digits);
void text_decimal(struct text* t, unsigned value);

#endif
