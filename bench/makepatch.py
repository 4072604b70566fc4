#!/usr/bin/env python3
"""Writes a hack of ROM and its patches for the benchmark: about SIZE bytes of the ROM
rewritten in 2 KiB runs spread over it, the rest kept. PATCH is the BPS patch (source reads);
beside it go the IPS and UPS patches of the same hack, by the tests' encoders.

    makepatch.py ROM HACK PATCH [SIZE]"""
import os
import sys
import zlib

# The BPS number, as the tests' encoders write it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'roms'))
from make_patches import ips, number, ups  # noqa: E402


def main(rom_path, hack_path, patch_path, size=200 * 1024):
    with open(rom_path, 'rb') as f:
        rom = f.read()
    run = 2048
    gap = max(run, len(rom) * run // size - run)
    hack = bytearray(rom)
    patch = bytearray(b'BPS1') + number(len(rom)) + number(len(rom)) + number(0)
    fresh = os.urandom(size + run)
    at = used = 0
    while at < len(rom):
        kept = min(gap, len(rom) - at)
        patch += number((kept - 1) << 2)
        at += kept
        written = min(run, len(rom) - at)
        if written > 0:
            hack[at:at + written] = fresh[used % size:used % size + written]
            patch += number((written - 1) << 2 | 1) + hack[at:at + written]
            at += written
            used += written
    patch += zlib.crc32(rom).to_bytes(4, 'little') + zlib.crc32(hack).to_bytes(4, 'little')
    patch += zlib.crc32(patch).to_bytes(4, 'little')
    with open(hack_path, 'wb') as f:
        f.write(hack)
    with open(patch_path, 'wb') as f:
        f.write(patch)
    stem = os.path.splitext(patch_path)[0]
    for suffix, encode in (('.ips', ips), ('.ups', ups)):
        with open(stem + suffix, 'wb') as f:
            f.write(encode(rom, bytes(hack)))


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2], sys.argv[3], *map(int, sys.argv[4:]))
