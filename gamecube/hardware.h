/* The few GameCube registers and CPU operations both programs use. */
#ifndef KOVREL_GAMECUBE_HARDWARE_H
#define KOVREL_GAMECUBE_HARDWARE_H

/* EXI registers, uncached: each channel has five words. */
enum { kExiStatus = 0, kExiDmaAddress = 1, kExiDmaLength = 2, kExiControl = 3, kExiData = 4 };
static inline volatile unsigned* exi_channel(int channel) {
  return (volatile unsigned*)(0xCC006800u + 0x14u * (unsigned)channel);
}

enum { kCacheLine = 32 };

/* Makes bytes the CPU wrote reach memory and the instruction fetch: what a loader must do
   before it runs code it copied. */
static inline void make_visible(const void* start, unsigned size) {
  unsigned at = (unsigned)start & ~(kCacheLine - 1u);
  const unsigned end = (unsigned)start + size;
  for (; at < end; at += kCacheLine) {
    __asm__ volatile("dcbst 0,%0\n\tsync\n\ticbi 0,%0" : : "r"(at) : "memory");
  }
  __asm__ volatile("sync\n\tisync" : : : "memory");
}

/* Drops cached copies of bytes a DMA is to write, or has written, behind the CPU's back. */
static inline void forget_cached(const void* start, unsigned size) {
  unsigned at = (unsigned)start & ~(kCacheLine - 1u);
  const unsigned end = (unsigned)start + size;
  for (; at < end; at += kCacheLine) {
    __asm__ volatile("dcbf 0,%0" : : "r"(at) : "memory");
  }
  __asm__ volatile("sync" : : : "memory");
}

/* The time base runs at a quarter of the 162 MHz bus clock. */
enum { kTicksPerSecond = 40500000 };
static inline unsigned ticks(void) {
  unsigned low;
  __asm__ volatile("mftb %0" : "=r"(low));
  return low;
}

static inline unsigned be32(const unsigned char* at) {
  return (unsigned)at[0] << 24 | (unsigned)at[1] << 16 | (unsigned)at[2] << 8 | at[3];
}

#endif
