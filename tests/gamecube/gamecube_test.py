#!/usr/bin/env python3
"""What the tool makes, proved where it runs, with readers of our own.

    gamecube_test.py disc TOOL SAMPLE_DIR WORK_DIR    the disc image, read back field by field
    gamecube_test.py verify TOOL SAMPLE_DIR WORK_DIR  dolphin-tool's own check of the image
    gamecube_test.py boot TOOL SAMPLE_DIR WORK_DIR    Dolphin boots the sample, as a DOL and as
                                                      a disc, and its program's line is checked
    gamecube_test.py screen TOOL SAMPLE_DIR WORK_DIR  the verdict on Dolphin's screen, in a
                                                      virtual X display (Xvfb): green, or red
                                                      for a DOL whose ROM area was changed
    gamecube_test.py banner IMAGE PNG                 the banner of a disc image as a picture,
                                                      four times its size

The sample's program reports over a USB Gecko in slot B, which Dolphin serves on a fixed TCP
port: boots run one after another. Without Dolphin (or Xvfb and xwd for `screen`), all but
`disc` are skipped (77).
"""
import gzip
import io
import math
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

SKIPPED = 77
GECKO_PORT = 55020
BOOT_SECONDS = 60
ROM_AREA = 0x400000
SMD_BLOCK = 0x4000
ROM_AREA_OFFSET = 0x2100  # in the sample's DOL: its header and its program's room


def fail(text):
    sys.exit("FAIL: " + text)


def find_dolphin(name):
    """Dolphin's program, or None where it is not installed; CI requires it
    (KOVREL_REQUIRE_DOLPHIN), so that there nothing is skipped."""
    found = find_program(name)
    if found is None and os.environ.get("KOVREL_REQUIRE_DOLPHIN"):
        fail("%s is not installed, and this run requires it" % name)
    return found


def find_program(name):
    for folder in os.environ.get("PATH", "").split(os.pathsep) + ["/usr/games"]:
        path = os.path.join(folder, name)
        if os.access(path, os.X_OK):
            return path
    return None


def rom(size, title, seed):
    """A ROM of `size` bytes: a repeatable pattern under a cartridge header."""
    state = seed
    data = bytearray(size)
    for i in range(0, size, 4):
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        data[i:i + 4] = state.to_bytes(4, "big")[:size - i]
    data[0x100:0x120] = b"SEGA MEGA DRIVE (C)TEST 2026.DEC"
    for at in (0x120, 0x150):
        data[at:at + 48] = title.encode().ljust(48)
    return bytes(data)


def smd(plain):
    """An SMD dump: a 512-byte header, then each 16 KiB block as its odd bytes, then its even."""
    out = bytearray(512)
    out[0] = len(plain) // SMD_BLOCK
    out[1], out[8], out[9], out[10] = 3, 0xAA, 0xBB, 6
    for at in range(0, len(plain), SMD_BLOCK):
        block = plain[at:at + SMD_BLOCK]
        out += block[1::2] + block[0::2]
    return bytes(out)


def expected_line(plain):
    used = plain[:ROM_AREA]
    lanes = [0] * 12
    for j in range(12):
        for b in used[j::12]:
            lanes[j] ^= b
    lanes = "".join("%02x" % (~x & 0xFF) for x in lanes)
    return ("KOVREL SAMPLE romsize=%d crc32=%08x lanes=%s fill=ok securitycode=ok verdict=pass"
            % (len(used), zlib.crc32(used), lanes))


class Tool:
    def __init__(self, tool, sample, work):
        self.tool, self.sample, self.work = (os.path.abspath(p) for p in (tool, sample, work))
        os.makedirs(work, exist_ok=True)

    def make(self, rom_name, rom_bytes, out_name, args=(), datafile=None):
        """Runs the tool as a user would, in a folder with kovrel.bin; returns the output's bytes."""
        folder = tempfile.mkdtemp(dir=self.work)
        if datafile is None:
            shutil.copy(os.path.join(self.sample, "kovrel.bin"), folder)
        else:
            with open(os.path.join(folder, "kovrel.bin"), "wb") as f:
                f.write(datafile)
        with open(os.path.join(folder, rom_name), "wb") as f:
            f.write(rom_bytes)
        done = subprocess.run([self.tool, *args, rom_name], cwd=folder, input=out_name + "\n",
                              capture_output=True, text=True, timeout=60)
        if done.returncode != 0 or "created successfully" not in done.stdout:
            fail("%s %s -> %s: %s%s" % (" ".join(args), rom_name, out_name, done.stdout, done.stderr))
        path = os.path.join(folder, out_name)
        with open(path, "rb") as f:
            return path, f.read()


# --- the disc image, read back by this reader, not the writer's code -------------------------

def be32(data, at):
    return struct.unpack_from(">I", data, at)[0]


def cstring(data, at, size):
    return data[at:at + size].split(b"\0", 1)[0].decode("latin-1")


def read_disc(image):
    """The fields of a GameCube disc image, each checked against its format as it is read."""
    disc = {}
    disc["id"] = image[0:6].decode("ascii")
    if be32(image, 0x1C) != 0xC2339F3D:
        fail("no GameCube magic at 0x1C")
    disc["name"] = cstring(image, 0x20, 0x3E0)
    disc["dol_offset"], disc["fst_offset"], fst_size, fst_max = struct.unpack_from(">4I", image, 0x420)
    if fst_max < fst_size:
        fail("the FST's largest size is below its size")
    disc["memory"] = be32(image, 0x440 + 4)
    disc["country"] = be32(image, 0x440 + 0x18)
    # The apploader: a date, its entry point, its size; its code follows at 0x2460.
    if not re.fullmatch(r"\d{4}/\d{2}/\d{2}", cstring(image, 0x2440, 16)):
        fail("the apploader's header holds no date")
    entry, size = struct.unpack_from(">2I", image, 0x2450)
    if not (0x81200000 <= entry < 0x81200000 + size) or 0x2460 + size > disc["fst_offset"]:
        fail("the apploader's entry point or size is out of place")
    # The file system table: the root directory, then its files.
    fst = image[disc["fst_offset"]:disc["fst_offset"] + fst_size]
    if fst[0] != 1:
        fail("the FST's first entry is no directory")
    count = be32(fst, 8)
    names = 12 * count
    disc["files"] = {}
    for i in range(1, count):
        kind_name, offset, length = struct.unpack_from(">3I", fst, 12 * i)
        if kind_name >> 24 != 0:
            fail("an unexpected directory in the FST")
        name = cstring(fst, names + (kind_name & 0xFFFFFF), 64)
        disc["files"][name] = image[offset:offset + length]
        if offset + length > len(image):
            fail("%s lies past the image's end" % name)
    banner = disc["files"].get("opening.bnr", b"")
    if len(banner) != 0x1960 or banner[:4] != b"BNR1":
        fail("opening.bnr is no BNR1 banner")
    disc["banner"] = {"name": cstring(banner, 0x1820, 0x20), "maker": cstring(banner, 0x1840, 0x20),
                      "long_name": cstring(banner, 0x1860, 0x40),
                      "long_maker": cstring(banner, 0x18A0, 0x40),
                      "description": cstring(banner, 0x18E0, 0x80)}
    disc["banner"]["picture"] = banner_pixels(banner[0x20:0x1820])
    disc["dol"] = image[disc["dol_offset"]:]
    return disc


BANNER_WIDTH, BANNER_HEIGHT = 96, 32


def banner_pixels(data):
    """The banner's RGB5A3 picture as rows of (r, g, b, a), from its 4 x 4 tiles."""
    rows = [[None] * BANNER_WIDTH for _ in range(BANNER_HEIGHT)]
    at = 0
    for ty in range(0, BANNER_HEIGHT, 4):
        for tx in range(0, BANNER_WIDTH, 4):
            for y in range(ty, ty + 4):
                for x in range(tx, tx + 4):
                    v = struct.unpack_from(">H", data, at)[0]
                    at += 2
                    if v & 0x8000:  # opaque, five bits a colour
                        rgba = (v >> 10 & 31) * 255 // 31, (v >> 5 & 31) * 255 // 31, (v & 31) * 255 // 31, 255
                    else:  # three bits of alpha, four a colour
                        rgba = ((v >> 8 & 15) * 17, (v >> 4 & 15) * 17, (v & 15) * 17, (v >> 12 & 7) * 255 // 7)
                    rows[y][x] = rgba
    return rows


def write_png(path, rows, scale):
    """An RGBA PNG of the rows, each pixel `scale` times over."""
    raw = bytearray()
    for row in rows:
        line = b"".join(bytes(p) * 1 for p in row for _ in range(scale))
        for _ in range(scale):
            raw += b"\0" + line
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">2I5B", len(rows[0]) * scale, len(rows) * scale, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def disc_test(tool):
    with open(os.path.join(tool.sample, "game.md"), "rb") as f:
        sample_rom = f.read()
    _, dol = tool.make("game.md", sample_rom, "game.dol")
    other = rom(0x40000, "ANOTHER GAME", 7)
    regions = [((), "E", 1), (("--region", "europe"), "P", 2), (("--region=japan",), "J", 0)]
    ids = set()
    for args, letter, country in regions:
        for name in ("game.iso", "GAME.GCM"):
            _, image = tool.make("game.md", sample_rom, name, args)
            disc = read_disc(image)
            if not re.fullmatch(r"K[0-9A-Z]{2}%s[0-9A-Z]{2}" % letter, disc["id"]):
                fail("%s: game ID %s for region %s" % (name, disc["id"], letter))
            if (disc["memory"], disc["country"]) != (0x01800000, country):
                fail("%s: bi2 gives %#x bytes and country %d" % (name, disc["memory"], disc["country"]))
            if disc["name"] != "KOVREL SAMPLE" or disc["banner"]["name"] != "KOVREL SAMPLE":
                fail("%s: the game's name is %r" % (name, disc["name"]))
            # The maker from the header's copyright field, (C)KOVR 2026.DEC.
            if disc["banner"]["maker"] != "KOVR" or not disc["banner"]["description"]:
                fail("%s: the banner's maker %r or description" % (name, disc["banner"]["maker"]))
            if len({p for row in disc["banner"]["picture"] for p in row}) != 2:
                fail("%s: the banner is not the name drawn in one colour on another" % name)
            if disc["dol"] != dol or disc["files"].get("boot.dol") != dol:
                fail("%s: the DOL inside is not the .dol output" % name)
            if disc["dol_offset"] % 32 != 0:
                fail("%s: the DOL is not aligned" % name)
            ids.add(disc["id"][:3] + disc["id"][4:])
    # A file named as collections name theirs: the title without its tags, which go into the
    # description with the console, in Latin-1 (the middle dot), or plainly for Japan.
    for args, dot in (((), " \u00b7 "), (("--region=japan",), " - ")):
        _, image = tool.make("Kovrel Sample (USA, Europe) (Rev 1) [!].md", sample_rom, "named.iso", args)
        banner = read_disc(image)["banner"]
        if (banner["name"], banner["long_name"]) != ("Kovrel Sample", "Kovrel Sample"):
            fail("a collection's name: the banner's name is %r" % banner["name"])
        if banner["description"] != dot.join(("Mega Drive", "USA, Europe", "Rev 1")):
            fail("a collection's name: the description is %r" % banner["description"])
    # Each name in its disc's encoding, as Python's own codecs spell it: Latin-1, or Shift JIS
    # for Japan (its kana; a character it would need a table for is '?').
    for title, args, codec in (("Pok\u00e9mon Crystal", (), "latin-1"),
                               ("\u30bd\u30cb\u30c3\u30af \u3042", ("--region=japan",), "shift_jis"),
                               ("\u592a\u9f13", ("--region=japan",), None)):
        disc = read_disc(tool.make(title + " (Japan).md", bytes(0x20000), "named.iso", args)[1])
        want = (title.encode(codec) if codec else b"??").decode("latin-1")
        if (disc["name"], disc["banner"]["name"]) != (want, want):
            fail("%r: the disc's name is %r, not %r" % (title, disc["name"], want))
    if len(ids) != 1:
        fail("the same ROM has IDs %s" % ids)
    # Another ROM, another ID; a ROM without a header is named after its file.
    other_disc = read_disc(tool.make("other.bin", other, "other.iso")[1])
    if other_disc["id"][:3] + other_disc["id"][4:] in ids or other_disc["name"] != "ANOTHER GAME":
        fail("another ROM's disc: %s %r" % (other_disc["id"], other_disc["name"]))
    bare = bytes(0x20000)
    bare_disc = read_disc(tool.make("Bare Game.bin", bare, "bare.iso")[1])
    if bare_disc["name"] != "Bare Game":
        fail("a ROM without a header is named %r" % bare_disc["name"])
    # The same ROM from an SMD dump names the disc alike.
    smd_disc = read_disc(tool.make("game.smd", smd(sample_rom), "smd.iso")[1])
    if smd_disc["id"] != read_disc(tool.make("game.md", sample_rom, "plain.iso")[1])["id"]:
        fail("an SMD dump of the ROM gives another ID")
    art_test(tool, sample_rom)
    print("disc image: header, bi2, apploader, FST, banner and DOL as expected")


def srgb_to_linear(v):
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def linear_to_srgb(v):
    v = min(max(v, 0.0), 1.0)
    return v * 12.92 if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055


def area_scaled(rows, width, height):
    """The picture scaled by the area each pixel covers, in linear light with alpha
    premultiplied: this test's own scaler, to hold the tool's against."""
    src_h, src_w = len(rows), len(rows[0])
    def spans(src, dst):
        step = src / dst
        out = []
        for o in range(dst):
            begin, end = o * step, (o + 1) * step
            out.append([(i, (min(end, i + 1) - max(begin, i)) / step)
                        for i in range(int(begin), min(src, int(math.ceil(end))))])
        return out
    across, down = spans(src_w, width), spans(src_h, height)
    result = []
    for oy in range(height):
        line = []
        for ox in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for y, wy in down[oy]:
                for x, wx in across[ox]:
                    r, g, b, a = rows[y][x]
                    alpha = a / 255
                    w = wx * wy
                    for k, c in enumerate((r, g, b)):
                        acc[k] += srgb_to_linear(c / 255) * alpha * w
                    acc[3] += alpha * w
            if acc[3] > 0:
                line.append(tuple(linear_to_srgb(acc[k] / acc[3]) * 255 for k in range(3)) + (acc[3] * 255,))
            else:
                line.append((0.0, 0.0, 0.0, 0.0))
        result.append(line)
    return result


def art_test(tool, sample_rom):
    """A tall picture with transparency stands at the banner's left at full height, as an
    independent area-averaging scaler in linear light makes it, within RGB5A3's steps."""
    # Above, a fine checkerboard, which averages to a grey far brighter in linear light than in
    # sRGB's own scale; below, colours fading out.
    rows = [[(255, 255, 255, 255) if y < 40 and (x + y) % 2 else (0, 0, 0, 255) if y < 40 else
             ((x * 255) // 59, (y * 255) // 79, 128 + (x + y) % 100, (x * 4) % 256)
             for x in range(60)] for y in range(80)]
    art = os.path.join(tool.work, "art.png")
    write_png(art, rows, 1)
    _, image = tool.make("game.md", sample_rom, "art.iso", ("--banner", art))
    shown = read_disc(image)["banner"]["picture"]
    expected = area_scaled(rows, 24, 32)  # 3:4 at the banner's full height
    worst = 0.0
    for y in range(32):
        for x in range(24):
            want, got = expected[y][x], shown[y][x]
            if abs(want[3] - got[3]) > 255 / 7 / 2 + 1:
                fail("art: pixel (%d, %d) alpha %d, expected %.1f" % (x, y, got[3], want[3]))
            if want[3] >= 32:  # a colour with alpha of a few steps has few bits left
                step = 255 / 31 if got[3] == 255 else 255 / 15
                for k in range(3):
                    worst = max(worst, abs(want[k] - got[k]) / step)
    if worst > 0.75:
        fail("art: a colour is %.2f of RGB5A3's steps from the reference" % worst)
    print("banner art: within %.2f of a colour step of the reference scaler" % worst)


def verify_test(tool):
    dolphin_tool = find_dolphin("dolphin-tool")
    if dolphin_tool is None:
        print("dolphin-tool is not installed: skipped")
        return SKIPPED
    with open(os.path.join(tool.sample, "game.md"), "rb") as f:
        path, _ = tool.make("game.md", f.read(), "game.iso")
    done = subprocess.run([dolphin_tool, "verify", "-i", path], capture_output=True, text=True,
                          timeout=120)
    print(done.stdout)
    severities = re.findall(r"Severity: (\w+)", done.stdout)
    if done.returncode != 0 or any(s != "Low" for s in severities):
        fail("dolphin-tool verify: %s%s" % (done.stdout, done.stderr))
    return 0


# --- Dolphin boots it -------------------------------------------------------------------------

def end(process):
    """Ends a process by its own id: asked first, then made to."""
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def tampered_dol(tool, rom_bytes, name):
    """The sample's DOL of `rom_bytes`, with one byte of its ROM area changed after it was
    made; returns its path."""
    path, dol = tool.make("game.md", rom_bytes, name)
    tampered = bytearray(dol)
    tampered[ROM_AREA_OFFSET + 0x1000] ^= 0x01
    with open(path, "wb") as f:
        f.write(tampered)
    return path


def wait_for_port():
    """Until the Gecko's port is free: a run just before may still hold it."""
    deadline = time.monotonic() + BOOT_SECONDS
    while True:
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", GECKO_PORT))
                return
            except OSError:
                if time.monotonic() > deadline:
                    fail("port %d stays taken" % GECKO_PORT)
        time.sleep(0.5)


def gecko_line(dolphin, image, prefix):
    """Boots `image` in a fresh Dolphin and returns the first whole line starting with `prefix`
    that the Gecko in slot B carries, or None within the time allowed."""
    wait_for_port()
    user = tempfile.mkdtemp()
    log = open(os.path.join(user, "dolphin.log"), "w")
    process = subprocess.Popen([dolphin, "-p", "headless", "-v", "Null", "-u", user,
                                "-C", "Dolphin.Core.SlotB=7", "-e", image],
                               stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + BOOT_SECONDS
    received = b""
    connection = None
    try:
        while connection is None and time.monotonic() < deadline and process.poll() is None:
            try:
                connection = socket.create_connection(("127.0.0.1", GECKO_PORT), timeout=1)
            except OSError:
                time.sleep(0.2)
        while connection is not None and time.monotonic() < deadline:
            connection.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                got = connection.recv(4096)
            except socket.timeout:
                break
            if not got:
                break
            received += got
            for line in received.split(b"\n")[:-1]:
                if line.startswith(prefix.encode()):
                    return line.decode("ascii", "replace")
        return None
    finally:
        # The reader closes first, so that the port's wait after a close is on its side and the
        # next Dolphin gets the same port.
        if connection is not None:
            connection.close()
        end(process)
        log.close()
        shutil.rmtree(user, ignore_errors=True)


def boot_test(tool):
    dolphin = find_dolphin("dolphin-emu-nogui")
    if dolphin is None:
        print("dolphin-emu-nogui is not installed: skipped")
        return SKIPPED
    # One Dolphin at a time on this machine, whichever build's tests start it.
    import fcntl
    lock = open(os.path.join(tempfile.gettempdir(), "kovrel-gecko-%d.lock" % GECKO_PORT), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    with open(os.path.join(tool.sample, "game.md"), "rb") as f:
        sample_rom = f.read()
    big = rom(5 * 1024 * 1024, "KOVREL LARGE", 11)
    dumped = rom(0x40000, "KOVREL DUMPED", 13)
    packed = io.BytesIO()
    with zipfile.ZipFile(packed, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("Dumped (World).smd", smd(dumped))
    cases = [("a plain ROM", "game.md", sample_rom, sample_rom),
             ("a ROM over 4 MiB", "large.bin", big, big),
             ("an SMD dump in a ZIP", "dumped.zip", packed.getvalue(), dumped),
             ("a gzip file", "game.md.gz", gzip.compress(sample_rom, mtime=0), sample_rom)]
    failures = []
    for what, name, given, plain in cases:
        want = expected_line(plain)
        for out in ("game.dol", "game.iso"):
            path, _ = tool.make(name, given, out)
            got = gecko_line(dolphin, path, "KOVREL SAMPLE")
            verdict = "ok" if got == want else "FAILED"
            print("%-22s as %s: %s\n  got:  %s" % (what, out, verdict, got))
            if got != want:
                print("  want: %s" % want)
                failures.append("%s as %s" % (what, out))
    # A DOL whose ROM area was changed after it was made: the program must see it.
    got = gecko_line(dolphin, tampered_dol(tool, sample_rom, "tampered.dol"), "KOVREL SAMPLE")
    verdict = "ok" if got is not None and got.endswith("securitycode=bad verdict=fail") else "FAILED"
    print("a tampered ROM area     : %s\n  got:  %s" % (verdict, got))
    if verdict != "ok":
        failures.append("a tampered ROM area")
    # A DOL whose section would land over the apploader, or outside MEM1, is not loaded.
    with open(os.path.join(tool.sample, "kovrel.bin"), "rb") as f:
        datafile = f.read()
    dol_header = 16  # the DOL's header opens chunk 0, after the data file's own 16 bytes
    data2_address = dol_header + 0x64 + 4 * 2  # data section 2 (chunk 2)
    bss = dol_header + 0xD8  # the BSS's address, then its size
    refusals = [("a section over the apploader", data2_address, 0x811FFFE0, None,
                 "data section 2 at 0x811fffe0"),
                ("a section below MEM1", data2_address, 0x7FFFFF00, None, "data section 2 at 0x7fffff00"),
                ("a BSS past MEM1's end", bss, 0x81800000, 0x100, "the BSS at 0x81800000"),
                ("an entry point in data", dol_header + 0xE0, 0x80005100, None,
                 "the entry point 0x80005100 is in no text section")]
    for what, field, address, size, named in refusals:
        broken = bytearray(datafile)
        broken[field:field + 4] = address.to_bytes(4, "big")
        if size is not None:
            broken[field + 4:field + 8] = size.to_bytes(4, "big")
        path, _ = tool.make("game.md", sample_rom, "broken.iso", datafile=bytes(broken))
        got = gecko_line(dolphin, path, "KOVREL APPLOADER")
        want = "KOVREL APPLOADER refused: " + named
        verdict = "ok" if got is not None and got.startswith(want) else "FAILED"
        print("%-28s: %s\n  got:  %s" % (what, verdict, got))
        if verdict != "ok":
            failures.append(what)
    if failures:
        fail("; ".join(failures))
    return 0


def screen_colour(display):
    """The colour most of Dolphin's 640 x 480 picture shows, from a screenshot of the X display:
    'green', 'red', or what else it is."""
    shot = subprocess.run(["xwd", "-root", "-silent", "-display", display], capture_output=True,
                          timeout=30).stdout
    if len(shot) < 100:
        return "no screenshot"
    header = struct.unpack_from(">25I", shot, 0)
    header_size, width, bytes_per_line, colours = header[0], header[4], header[12], header[19]
    pixel_bytes = 4 if header[11] == 32 else 3
    pixels = shot[header_size + 12 * colours:]
    counts = {"green": 0, "red": 0, "other": 0}
    for y in range(16, 464, 16):
        row = pixels[y * bytes_per_line:(y + 1) * bytes_per_line]
        for x in range(16, min(width, 624), 16):
            blue, green, red = row[x * pixel_bytes:x * pixel_bytes + 3]  # least significant first
            key = ("green" if green > 200 and red < 60 and blue < 60 else
                   "red" if red > 200 and green < 60 and blue < 60 else "other")
            counts[key] += 1
    best = max(counts, key=counts.get)
    return best if counts[best] > 0.9 * sum(counts.values()) else "mixed %s" % counts


def screen_test(tool):
    dolphin = find_dolphin("dolphin-emu-nogui")
    xvfb, xwd = find_program("Xvfb"), find_program("xwd")
    if dolphin is None or xvfb is None or xwd is None:
        if os.environ.get("KOVREL_REQUIRE_DOLPHIN"):
            fail("Xvfb and xwd are not installed, and this run requires them")
        print("Dolphin, Xvfb or xwd is not installed: skipped")
        return SKIPPED
    with open(os.path.join(tool.sample, "game.md"), "rb") as f:
        sample_rom = f.read()
    path, _ = tool.make("game.md", sample_rom, "game.dol")
    tampered_path = tampered_dol(tool, sample_rom, "tampered.dol")
    display = ":%d" % (100 + os.getpid() % 800)
    server = subprocess.Popen([xvfb, display, "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    failures = []
    try:
        for what, image, want in (("the sample", path, "green"), ("a tampered ROM area", tampered_path, "red")):
            user = tempfile.mkdtemp()
            env = dict(os.environ, DISPLAY=display)
            # The picture as the console's video interface gives it, drawn by the CPU.
            process = subprocess.Popen([dolphin, "-p", "x11", "-v", "Software Renderer", "-u", user,
                                        "-C", "GFX.Hacks.XFBToTextureEnable=False", "-e", image],
                                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       stdin=subprocess.DEVNULL)
            deadline = time.monotonic() + BOOT_SECONDS
            seen = "nothing"
            try:
                while time.monotonic() < deadline and process.poll() is None:
                    time.sleep(1)
                    seen = screen_colour(display)
                    if seen == want:
                        break
            finally:
                end(process)
                shutil.rmtree(user, ignore_errors=True)
            print("%-20s: the screen is %s" % (what, seen))
            if seen != want:
                failures.append("%s: %s, not %s" % (what, seen, want))
    finally:
        server.terminate()
        server.wait()
    if failures:
        fail("; ".join(failures))
    return 0


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "banner":
        # The banners of the disc images, read back by this reader, one under another.
        rows = []
        for path in sys.argv[2:-1]:
            with open(path, "rb") as f:
                if rows:
                    rows += [[(255, 255, 255, 0)] * BANNER_WIDTH] * 4
                rows += read_disc(f.read())["banner"]["picture"]
        write_png(sys.argv[-1], rows, 4)
        return 0
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    mode, tool = sys.argv[1], Tool(*sys.argv[2:5])
    if mode == "disc":
        disc_test(tool)
        return 0
    if mode == "verify":
        return verify_test(tool)
    if mode == "boot":
        return boot_test(tool)
    if mode == "screen":
        return screen_test(tool)
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
