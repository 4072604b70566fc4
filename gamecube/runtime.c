/* What the compiler may call on its own, even in freestanding code. */
typedef __SIZE_TYPE__ size_t;

void* memset(void* to, int value, size_t size) {
  unsigned char* at = (unsigned char*)to;
  while (size-- > 0) {
    *at++ = (unsigned char)value;
  }
  return to;
}

void* memcpy(void* to, const void* from, size_t size) {
  unsigned char* at = (unsigned char*)to;
  const unsigned char* src = (const unsigned char*)from;
  while (size-- > 0) {
    *at++ = *src++;
  }
  return to;
}
