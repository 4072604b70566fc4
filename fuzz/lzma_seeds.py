#!/usr/bin/env python3
"""Writes seeds for fuzz_lzma into FOLDER: each FILE given packed as raw LZMA (with an end
marker) and as raw LZMA2 by xz, behind the target's flags, properties and unpacked size.

    lzma_seeds.py FOLDER FILE..."""
import os
import subprocess
import sys

DICTIONARY = 1 << 16


def main(folder, files):
    os.makedirs(folder, exist_ok=True)
    for path in files:
        data = open(path, 'rb').read()[:(1 << 20) - 1]
        size = len(data).to_bytes(3, 'big')
        name = os.path.basename(path)
        for preset in ('0', '6'):
            for lzma2, option, props in ((False, '--lzma1', bytes([0x5D]) + DICTIONARY.to_bytes(4, 'little')),
                                         (True, '--lzma2', bytes([12]))):
                stream = subprocess.run(['xz', '--format=raw', f'{option}=preset={preset},dict=64KiB', '-c'],
                                        input=data, capture_output=True, check=True).stdout
                for read_size in (0, 4, 7):
                    flags = bytes([read_size << 1 | int(lzma2)])
                    seed = os.path.join(folder, f'{name}-{option[2:]}-{preset}-{read_size}')
                    with open(seed, 'wb') as f:
                        f.write(flags + props + size + stream)


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2:])
