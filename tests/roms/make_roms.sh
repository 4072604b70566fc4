#!/usr/bin/env bash
# Makes the ROM files of the archive and dump tests into $1: a plain ROM, the copier dumps
# written by our own small writer (perl), and archives made by the real tools. The ROM is
# 512 KiB, or $2 bytes (whole 16 KiB blocks: the fuzzer's seeds are small).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$(dirname "$1")"
out=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
size=${2:-524288}
rm -rf "$out.tmp"
mkdir -p "$out.tmp"
cd "$out.tmp"

# A compressible ROM with the 68000's vectors and the cartridge header's system field and title.
perl -e '
  my $rom = join "", map { chr(($_ * 7 + ($_ >> 10)) & 0xFF) } 0 .. $ARGV[0] - 1;
  substr($rom, 0, 8) = pack("NN", 0x00FFFE00, 0x200);  # the stack and the reset vector
  substr($rom, 0x100, 16) = "SEGA MEGA DRIVE ";
  substr($rom, 0x150, 48) = sprintf("%-48s", "KOVREL TEST CARTRIDGE");
  my $sum = 0;
  $sum += unpack("n", substr($rom, $_ * 2, 2)) for 0x100 .. length($rom) / 2 - 1;
  substr($rom, 0x18E, 2) = pack("n", $sum & 0xFFFF);
  print $rom;' "$size" >plain.md
cp plain.md "Game (World).md"

# SMD: a 512-byte header, then 16 KiB blocks of the odd bytes, then the even ones.
perl -e '
  local $/; my $rom = <STDIN>;
  my $header = "\0" x 512;
  substr($header, 0, 1) = chr(length($rom) / 16384);
  substr($header, 1, 1) = "\x03";
  substr($header, 8, 3) = "\xAA\xBB\x06";
  print $header;
  for (my $at = 0; $at < length $rom; $at += 16384) {
    my @b = unpack "C*", substr($rom, $at, 16384);
    print pack "C*", @b[grep { $_ % 2 } 0 .. $#b], @b[grep { !($_ % 2) } 0 .. $#b];
  }' <plain.md >game.smd
head -c $(($(stat -c %s game.smd) - 100)) game.smd >cut.smd
perl -e 'local $/; my $rom = <STDIN>; $rom =~ s/(.)(.)/$2$1/gs; print $rom' <plain.md >swapped.bin
{ head -c 512 /dev/zero; cat plain.md; } >header.bin

zip -q -9 game.zip "Game (World).md"
zip -q -0 stored.zip "Game (World).md"
zip -q -9 -fz zip64.zip "Game (World).md"
zip -q -9 - - <plain.md | cat >stream.zip  # data descriptors: sizes after the data
mkdir -p extras/__MACOSX/extras
echo "Read me" >extras/readme.txt
echo "art" >extras/cover.png
cp plain.md extras/game.bin
cp plain.md "extras/__MACOSX/extras/._game.bin"
(cd extras && zip -q -r ../extras.zip .)
zip -q -9 smd.zip game.smd
gzip -9 -c "Game (World).md" >game.md.gz
gzip -9 -n -c <plain.md >nameless.gz
cat game.md.gz game.md.gz >twice.gz
zip -q -P secret encrypted.zip "Game (World).md"
7z a -bd -mm=Deflate64 deflate64.zip "Game (World).md" >/dev/null
# 7-Zip: its defaults (LZMA2, a compressed header), the other methods and what is refused.
sz() { 7z a -bd -y "$@" >/dev/null; }
sz game.7z "Game (World).md"
sz -mx=1 fast.7z "Game (World).md"
sz -mx=9 best.7z "Game (World).md"
sz -m0=LZMA lzma.7z "Game (World).md"
sz -m0=LZMA:lc=8:lp=4 widelzma.7z "Game (World).md"  # past LZMA2's bound on lc + lp
sz -m0=Copy copy.7z "Game (World).md"
sz -mhc=off plainheader.7z "Game (World).md"
(cd extras && 7z a -bd -mx=9 -ms=on ../solid.7z readme.txt cover.png game.bin >/dev/null)
cp plain.md "Gäme ✓ (日本).md"
sz unicode.7z "Gäme ✓ (日本).md"
rm "Gäme ✓ (日本).md"
sz -m0=PPMd ppmd.7z "Game (World).md"
sz -m0=BZip2 bzip2.7z "Game (World).md"
sz -mf=BCJ bcj.7z "Game (World).md"
sz -psecret password.7z "Game (World).md"
sz -psecret -mhe=on encheader.7z "Game (World).md"
sz two.7z game.smd "Game (World).md"
head -c $(($(stat -c %s best.7z) / 2)) best.7z >cut.7z
# A stored member with one byte changed: only its CRC-32 can tell.
cp copy.7z crc.7z
printf '\x00' | dd of=crc.7z bs=1 seek=1000 conv=notrunc status=none
# A byte changed in the packed stream: the LZMA data no longer decodes as it should.
cp best.7z damaged.7z
printf '\x55' | dd of=damaged.7z bs=1 seek=100 conv=notrunc status=none
xz -c plain.md >game.xz
bzip2 -c plain.md >game.bz2
zstd -q -c plain.md >game.zst
# No RAR or LZ4 writer is among the tests' tools: a RAR 5 signature, and the LZ4 frame lz4
# writes for no bytes at all; their first bytes are all that is judged.
printf 'Rar!\x1a\x07\x01\x00' >game.rar
printf '\x04\x22\x4d\x18\x64\x40\xa7\x00\x00\x00\x00\x05\x5d\xcc\x02' >game.lz4
# A tar archive of the ROM, and the old LZMA format xz still writes; no lzip or compress writer is
# among the tools: their magic bytes, then the ROM.
tar --format=ustar -cf game.tar plain.md
xz --format=lzma -c plain.md >game.lzma
{ printf 'LZIP\x01\x0c'; cat plain.md; } >game.lz
{ printf '\x1f\x9d\x90'; cat plain.md; } >game.Z
zip -q two.zip game.smd "Game (World).md"
zip -q notrom.zip extras/readme.txt
head -c $((size / 2)) stored.zip >cut.zip
# A stored member with one byte changed near its end: only the CRC-32 can tell.
cp stored.zip crc.zip
printf '\x00' | dd of=crc.zip bs=1 seek=$((size - 1000)) conv=notrunc status=none
# A gzip file whose trailer's CRC-32 is wrong.
cp game.md.gz badcrc.gz
gz=$(stat -c %s badcrc.gz)
printf '\x00\x00' | dd of=badcrc.gz bs=1 seek=$((gz - 8)) conv=notrunc status=none
# Archives damaged where their kind is told, and a gzip file cut inside its header: what
# their names promise, or their first bytes, is all that says what they were.
damage() { cp "$1" "$2" && printf 'X' | dd of="$2" bs=1 seek="$3" conv=notrunc status=none; }
damage game.zip magic.zip 2
damage game.7z magic.7z 0
damage game.md.gz magic.md.gz 0
damage game.xz magic.xz 1
head -c 9 game.md.gz >short.gz
head -c 5 game.md.gz >short.bin
cp game.7z other.zip
# Archives inside archives: what comes out is told as a file is, and unpacked no further.
gzip -9 -c game.zip >zipin.gz
zip -q zipin.zip game.zip
sz zipin.7z game.zip
zip -q 7zin.zip game.7z
zip -q gzin.zip game.md.gz
gzip -9 -n -c <game.md.gz >gzin.gz
gzip -9 -c game.xz >xzin.gz
zip -q bz2in.zip game.bz2
sz zstin.7z game.zst
zip -q rarin.zip game.rar
gzip -9 -c game.lz4 >lz4in.gz
gzip -9 -c game.tar >game.tgz
zip -q tarin.zip game.tar

# Patches for plain.md, and files of other systems.
python3 "$here/make_patches.py" .
xdelta3 -e -f -s plain.md hack.md hack.xdelta
zip -q -9 hack.zip hack.bps readme.txt
gzip -9 -n -c hack.ups >hack.ups.gz
zip -q twopatches.zip hack.bps hack.ips
zip -q romandpatch.zip plain.md hack.ips
sz romandpatch.7z hack.ups plain.md
sz hack.7z hack.ups readme.txt
damage hack.zip magichack.zip 0
zip -q hackips.zip hack.ips
zip -q ipsin.zip hackips.zip
rm hackips.zip
# An IPS patch that cuts the ROM to nothing.
printf 'PATCHEOF\x00\x00\x00' >cut0.ips

rm -rf extras "Game (World).md"
cd ..
rm -rf "$out"
mv "$out.tmp" "$out"
