#!/usr/bin/env python3
"""Writes a ROM of SIZE bytes that compresses as Mega Drive ROMs do (to about half with 7-Zip):
code-like runs from a skewed set of words, pieces repeated from earlier with a few bytes
changed, tables of small numbers and padding, all from a fixed seed.

    makerom.py ROM SIZE"""
import random
import sys


def main(path, size):
    rng = random.Random(1988)
    words = [rng.getrandbits(16).to_bytes(2, 'big') for _ in range(600)]
    rom = bytearray()
    while len(rom) < size:
        kind = rng.random()
        if kind < 0.45:  # code: words drawn with a skew, some immediates
            for _ in range(rng.randrange(16, 256)):
                rom += words[min(int(rng.expovariate(1 / 40)), len(words) - 1)]
                if rng.random() < 0.2:
                    rom += rng.getrandbits(16).to_bytes(2, 'big')
        elif kind < 0.75 and len(rom) > 4096:  # a piece repeated with changes
            n = rng.randrange(64, 2048)
            at = rng.randrange(0, len(rom) - n)
            piece = bytearray(rom[at:at + n])
            for _ in range(n // 64):
                piece[rng.randrange(n)] = rng.getrandbits(8)
            rom += piece
        elif kind < 0.93:  # graphics and tables: small numbers
            rom += bytes(rng.getrandbits(3) * rng.getrandbits(1) for _ in range(rng.randrange(64, 1024)))
        else:  # padding
            rom += bytes([0xFF if rng.random() < 0.5 else 0x00]) * rng.randrange(16, 512)
    rom = rom[:size]
    rom[0x100:0x110] = b'SEGA MEGA DRIVE '
    with open(path, 'wb') as f:
        f.write(rom)


if __name__ == '__main__':
    main(sys.argv[1], int(sys.argv[2]))
