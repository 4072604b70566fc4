#!/usr/bin/env python3
"""Makes the patch files and the other systems' files of the tests, in the folder given,
beside plain.md: hacks of it and our own IPS, BPS and UPS encoders' patches for them. The
encoders are written from the formats, apart from the tool's readers."""
import os
import sys
import zlib

K = 8  # the length of a match worth a copy


def noise(size, seed):
    out = bytearray()
    x = seed
    for _ in range(size):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(x >> 16 & 0xFF)
    return bytes(out)


def fix_checksum(rom):
    rom = bytearray(rom)
    total = 0
    for i in range(0x200, len(rom) - 1, 2):
        total += rom[i] << 8 | rom[i + 1]
    if len(rom) % 2:
        total += rom[-1] << 8
    rom[0x18E:0x190] = (total & 0xFFFF).to_bytes(2, 'big')
    return bytes(rom)


def number(n):
    out = bytearray()
    while True:
        x = n & 0x7F
        n >>= 7
        if n == 0:
            out.append(0x80 | x)
            return out
        out.append(x)
        n -= 1


def footer(out, source, target):
    out += zlib.crc32(source).to_bytes(4, 'little') + zlib.crc32(target).to_bytes(4, 'little')
    out += zlib.crc32(bytes(out)).to_bytes(4, 'little')
    return bytes(out)


def run_length(data, at, limit):
    end = at
    while end < limit and data[end] == data[at]:
        end += 1
    return end - at


def ips(source, target):
    out = bytearray(b'PATCH')
    n = len(target)
    same = lambda j: j < len(source) and source[j] == target[j]
    i = 0
    while i < n:
        if same(i):
            i += 1
            continue
        run = run_length(target, i, min(n, i + 0xFFFF))
        if run >= K:
            out += i.to_bytes(3, 'big') + b'\0\0' + run.to_bytes(2, 'big') + target[i:i + 1]
            i += run
            continue
        j = i
        while j < n and j - i < 0xFFFF and not same(j) and run_length(target, j, min(n, j + K)) < K:
            j += 1
        out += i.to_bytes(3, 'big') + (j - i).to_bytes(2, 'big') + target[i:j]
        i = j
    out += b'EOF'
    if n < len(source):
        out += n.to_bytes(3, 'big')
    return bytes(out)


def bps(source, target):
    out = bytearray(b'BPS1') + number(len(source)) + number(len(target))
    meta = b'made by the tests'
    out += number(len(meta)) + meta
    grams = {}
    for i in range(len(source) - K + 1):
        grams.setdefault(source[i:i + K], i)
    seen = {}
    pending = bytearray()
    state = {'source': 0, 'target': 0, 'indexed': 0}

    used = set()

    def action(kind, length):
        used.add(kind)
        out.extend(number((length - 1) << 2 | kind))

    def relative(to, key):
        d = to - state[key]
        out.extend(number(abs(d) << 1 | (d < 0)))

    def flush():
        if pending:
            action(1, len(pending))
            out.extend(pending)
            pending.clear()

    def index(upto):
        for p in range(state['indexed'], upto - K + 1):
            seen.setdefault(target[p:p + K], p)
        state['indexed'] = max(state['indexed'], upto - K + 1)

    i = 0
    while i < len(target):
        index(i)
        n = 0
        while i + n < min(len(source), len(target)) and source[i + n] == target[i + n]:
            n += 1
        key = target[i:i + K]
        if n >= 4:
            flush()
            action(0, n)
        elif len(key) == K and key in grams:
            j = grams[key]
            while i + n < len(target) and j + n < len(source) and source[j + n] == target[i + n]:
                n += 1
            flush()
            action(2, n)
            relative(j, 'source')
            state['source'] = j + n
        elif len(key) == K and key in seen:
            j = seen[key]
            while i + n < len(target) and target[j + n] == target[i + n]:
                n += 1
            flush()
            action(3, n)
            relative(j, 'target')
            state['target'] = j + n
        else:
            pending.append(target[i])
            n = 1
        i += n
    flush()
    assert len(source) < 0x50000 or used == {0, 1, 2, 3}, 'the hack must take all four actions'
    return footer(out, source, target)


def ups(source, target):
    out = bytearray(b'UPS1') + number(len(source)) + number(len(target))
    size = max(len(source), len(target))
    s = source + bytes(size - len(source))
    i = last = 0
    while i < len(target):
        if s[i] == target[i]:
            i += 1
            continue
        out += number(i - last)
        while i < len(target) and s[i] != target[i]:
            out.append(s[i] ^ target[i])
            i += 1
        out.append(0)
        i += 1
        last = i
    return footer(out, source, target)


def main(folder):
    def put(name, data):
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)

    with open(os.path.join(folder, 'plain.md'), 'rb') as f:
        base = f.read()

    # The hack: a new title, new bytes, a block moved from elsewhere in the ROM, a repeated
    # pattern, and 64 KiB more at the end, much of it zeros.
    hack = bytearray(base)
    hack[0x150:0x180] = b'%-48s' % b'KOVREL TEST HACK'
    hack[0x10000:0x10800] = noise(0x800, 1)
    hack[0x20000:0x21000] = base[0x40000:0x41000]
    hack[0x30000:0x30BB8] = b'\x01\x02\x03' * 1000
    hack += noise(1000, 2) + bytes(0xFFFF - 1000)
    hack = fix_checksum(hack)
    put('hack.md', hack)
    second = bytearray(hack)
    second[0x150:0x180] = b'%-48s' % b'KOVREL TEST HACK 2'
    second = fix_checksum(second)
    put('hack2.md', second)
    short = bytearray(base[:0x60000])
    short[0x150:0x180] = b'%-48s' % b'KOVREL SHORT'
    short = fix_checksum(short)
    put('short.md', short)

    # A hack of the ROM's own size, which the tool writes over the ROM itself. The ROM's pattern
    # is first met below 0x100, where every copy from the ROM reads: new bytes there first, so
    # that the later copies read bytes already written over, and a stretch moved up by 16 bytes,
    # which the copy reads as it writes it; a repeated pattern for the fourth action.
    moved = bytearray(base)
    moved[0x08:0x20] = noise(0x18, 13)
    moved[0x40:0x100] = base[0x30:0xF0]
    moved[0x10000:0x11000] = base[0x20000:0x21000]
    moved[0x20000:0x21000] = base[0x10000:0x11000]
    moved[0x60000:0x60BB8] = b'\x04\x05\x06' * 1000
    moved = fix_checksum(moved)
    put('moved.md', moved)
    put('moved.bps', bps(base, moved))
    put('moved.ups', ups(base, moved))
    put('moved.ips', ips(base, moved))

    put('hack.ips', ips(base, hack))
    put('second.ips', ips(hack, second))
    put('short.ips', ips(base, short))
    patch = bps(base, hack)
    put('hack.bps', patch)
    put('hack.ups', ups(base, hack))
    damaged = bytearray(patch)
    damaged[len(damaged) // 2] ^= 0x55
    put('damaged.bps', damaged)
    put('cut.bps', patch[:len(patch) // 2])
    other = bytearray(base)
    other[0x1000] ^= 0xFF
    put('other.bps', bps(bytes(other), hack))  # all four actions again
    put('other.ups', ups(bytes(other), hack))
    put('fake.ppf', b'PPF30' + b'\0' * 60)
    put('fake.aps', b'APS10' + b'\0' * 60)
    put('fake.bsdiff', b'BSDIFF40' + b'\0' * 60)
    put('readme.txt', b'A hack of the test cartridge.\n')

    # Files of other systems, and a Mega Drive ROM whose checksum is wrong.
    def at(size, offset, data, seed):
        rom = bytearray(noise(size, seed))
        rom[offset:offset + len(data)] = data
        return rom

    put('game.nes', at(0x6010, 0, b'NES\x1a', 3))
    put('game.z64', at(0x10000, 0, b'\x80\x37\x12\x40', 4))
    put('game.v64', at(0x10000, 0, b'\x37\x80\x40\x12', 4))
    put('game.n64', at(0x10000, 0, b'\x40\x12\x37\x80', 4))
    logo = b'\xCE\xED\x66\x66\xCC\x0D\x00\x0B\x03\x73\x00\x83\x00\x0C\x00\x0D'
    gb = at(0x8000, 0x104, logo, 5)
    gb[0x143] = 0x00
    put('game.gb', gb)
    gb[0x143] = 0xC0
    put('game.gbc', gb)
    put('game.gba', at(0x8000, 4, b'\x24\xFF\xAE\x51\x69\x9A\xA2\x21\x3D\x84\x82\x0A', 6))
    put('disc.iso', at(0x9000, 0, b'SEGADISCSYSTEM  ', 7))
    put('disc.bin', at(0x9000, 0, b'\x00' + b'\xFF' * 10 + b'\x00\x00\x02\x00\x01SEGADISCSYSTEM', 7))
    put('other.iso', at(0x9000, 0x8000, b'\x01CD001\x01', 8))
    put('game.chd', at(0x1000, 0, b'MComprHD', 9))
    put('game.cue', b'FILE "game.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n')
    sms = at(0x8000, 0x7FF0, b'TMR SEGA\0\0\0\0\0\0\0\x4C', 10)
    put('game.sms', sms)
    put('game.gg', at(0x4000, 0x3FF0, b'TMR SEGA\0\0\0\0\0\0\0\x6C', 11))
    x32 = bytearray(base)
    x32[0x100:0x110] = b'SEGA 32X        '
    put('game.32x', fix_checksum(x32))
    bad = bytearray(base)
    bad[0x18E:0x190] = b'\x12\x34'
    put('badsum.md', bad)
    put('badsum.ups', ups(base, bytes(bad)))  # a hack that leaves the checksum wrong

    # Files that are no game a Mega Drive could start, and one that is though it lacks "SEGA".
    put('empty.md', b'')
    put('notes.md', b'Dumped from my own cartridge.\nKeep it safe.\n')
    put('saved.md', b'\n<!DOCTYPE html>\n<html lang="en"><head><title>ROM</title></head></html>\n')
    put('bom.bin', b'\xef\xbb\xbfSonic\x00\x01\x02')
    odd = bytearray(base)
    odd[4:8] = (0x201).to_bytes(4, 'big')
    put('odd.md', odd)
    far = bytearray(base)
    far[4:8] = (0x500000).to_bytes(4, 'big')
    put('far.md', far)
    ram = bytearray(far)
    ram[4:8] = (0xFF8000).to_bytes(4, 'big')  # code run from the console's RAM is sound
    put('ram.md', ram)
    nosega = bytearray(base)
    nosega[0x100:0x200] = noise(0x100, 12)
    put('nosega.md', nosega)


if __name__ == '__main__':
    main(sys.argv[1])
