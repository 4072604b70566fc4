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
    gamecube_test.py games TOOL SAMPLE_DIR FOLDER     six disc images of made-up games, with
                                                      pictures drawn here, made into FOLDER
    gamecube_test.py gamelist FOLDER PNG              Dolphin's game list of the disc images in
                                                      FOLDER, as a screenshot of its window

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
                               ("\u30bd\u30cb\u30c3\u30af\u30fb\u30b6 \u3042", ("--region=japan",), "shift_jis"),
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


# The banner's own field, an opaque dark blue (RGB555 4, 8, 20), which every picture is laid
# over before it is stored.
FIELD = (4 / 31, 8 / 31, 20 / 31)


def over_field(pixel):
    """An area-scaled pixel (sRGB of 0 to 255, alpha of 0 to 255) laid over the field in linear
    light, as sRGB of 0 to 255."""
    alpha = pixel[3] / 255
    return tuple(linear_to_srgb(srgb_to_linear(pixel[k] / 255) * alpha +
                                srgb_to_linear(FIELD[k]) * (1 - alpha)) * 255 for k in range(3))


def banner_against(shown, expected, left, top, what):
    """The banner's pixels against the reference laid over the field, within RGB5A3's steps;
    every pixel opaque, and none darker than the reference. The worst step, returned."""
    step = 255 / 31
    worst = 0.0
    for y in range(BANNER_HEIGHT):
        for x in range(BANNER_WIDTH):
            got = shown[y][x]
            if got[3] != 255:
                fail("%s: pixel (%d, %d) has alpha %d: the banner is opaque" % (what, x, y, got[3]))
            inside = top <= y < top + len(expected) and left <= x < left + len(expected[0])
            if not inside:
                continue
            want = over_field(expected[y - top][x - left])
            for k in range(3):
                if got[k] < want[k] - 0.75 * step:
                    fail("%s: pixel (%d, %d) is %r, darker than %r over the field" %
                         (what, x, y, got[:3], tuple(round(v) for v in want)))
                worst = max(worst, abs(want[k] - got[k]) / step)
    if worst > 0.75:
        fail("%s: a colour is %.2f of RGB5A3's steps from the reference" % (what, worst))
    return worst


def art_test(tool, sample_rom):
    """A tall picture with transparency stands at the banner's left at full height, as an
    independent area-averaging scaler in linear light makes it, laid over the banner's field,
    within RGB5A3's steps."""
    # Above, a fine checkerboard, which averages to a grey far brighter in linear light than in
    # sRGB's own scale; below, colours fading out.
    rows = [[(255, 255, 255, 255) if y < 40 and (x + y) % 2 else (0, 0, 0, 255) if y < 40 else
             ((x * 255) // 59, (y * 255) // 79, 128 + (x + y) % 100, (x * 4) % 256)
             for x in range(60)] for y in range(80)]
    art = os.path.join(tool.work, "art.png")
    write_png(art, rows, 1)
    _, image = tool.make("game.md", sample_rom, "art.iso", ("--banner", art))
    shown = read_disc(image)["banner"]["picture"]
    worst = banner_against(shown, area_scaled(rows, 24, 32), 0, 0, "art")  # 3:4 at full height
    print("banner art: within %.2f of a colour step of the reference scaler" % worst)

    # A wide logo on a clear background, as collections give them, with a half-clear yellow
    # strip and soft edges: laid over the field, the clear part is the field's blue, and no
    # pixel is darker than the logo over the field (a banner kept clear shows black there).
    logo = [[(0, 0, 0, 0)] * 120 for _ in range(30)]
    for y in range(30):
        for x in range(120):
            if 20 <= x < 100 and 6 <= y < 24:
                logo[y][x] = (240, 40, 40, 255 if 10 <= y < 20 else 96)
            elif 6 <= y < 24:
                logo[y][x] = (255, 204, 0, 128)
    path = os.path.join(tool.work, "logo.png")
    write_png(path, logo, 1)
    _, image = tool.make("game.md", sample_rom, "logo.iso", ("--banner", path))
    shown = read_disc(image)["banner"]["picture"]
    worst = banner_against(shown, area_scaled(logo, 96, 24), 0, 4, "logo")  # 4:1 from row 4
    field = ((4 * 255) // 31, (8 * 255) // 31, (20 * 255) // 31, 255)
    for y in list(range(0, 8)) + list(range(24, 32)):  # above and below the strip
        for x in range(BANNER_WIDTH):
            if shown[y][x] != field:
                fail("logo: pixel (%d, %d) is %r, not the field's blue" % (x, y, shown[y][x]))
    print("banner logo: laid over the field, within %.2f of a colour step, none darker" % worst)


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


# --- Dolphin's own game list, for the README's picture ---------------------------------------

# A 5 x 7 font for the pictures' words, each row five bits, the leftmost highest.
GLYPHS = {
    "A": "01110 10001 10001 11111 10001 10001 10001",
    "B": "11110 10001 10001 11110 10001 10001 11110",
    "C": "01110 10001 10000 10000 10000 10001 01110",
    "E": "11111 10000 10000 11110 10000 10000 11111",
    "H": "10001 10001 10001 11111 10001 10001 10001",
    "I": "01110 00100 00100 00100 00100 00100 01110",
    "L": "10000 10000 10000 10000 10000 10000 11111",
    "N": "10001 11001 10101 10011 10001 10001 10001",
    "O": "01110 10001 10001 10001 10001 10001 01110",
    "R": "11110 10001 10001 11110 10100 10010 10001",
    "S": "01111 10000 10000 01110 00001 00001 11110",
    "T": "11111 00100 00100 00100 00100 00100 00100",
    "U": "10001 10001 10001 10001 10001 10001 01110",
    "0": "01110 10001 10011 10101 11001 10001 01110",
    "1": "00100 01100 00100 00100 00100 00100 01110",
    "2": "01110 10001 00001 00010 00100 01000 11111",
    "4": "00010 00110 01010 10010 11111 00010 00010",
    "8": "01110 10001 10001 01110 10001 10001 01110",
    " ": "00000 00000 00000 00000 00000 00000 00000",
}


def canvas(width, height, colour):
    return [[colour] * width for _ in range(height)]


def plot(rows, x, y, colour):
    if 0 <= y < len(rows) and 0 <= x < len(rows[0]):
        rows[y][x] = colour


def gradient(rows, top, bottom, y0=0, y1=None):
    y1 = len(rows) if y1 is None else y1
    for y in range(y0, y1):
        t = (y - y0) / max(1, y1 - y0 - 1)
        colour = tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))
        rows[y] = [colour] * len(rows[0])


def ball(rows, cx, cy, radius, shade):
    """A filled circle whose colour `shade(dx, dy)` gives for each point from its centre."""
    for y in range(cy - radius, cy + radius + 1):
        for x in range(cx - radius, cx + radius + 1):
            if (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius:
                plot(rows, x, y, shade(x - cx, y - cy))


def text_mask(word, scale, slant=0):
    """The points of `word` in the font, `scale` times over, each row shifted right by
    `slant` of its height above the baseline (an italic)."""
    points = set()
    for i, letter in enumerate(word):
        for gy, bits in enumerate(GLYPHS[letter].split()):
            for gx, bit in enumerate(bits):
                if bit == "1":
                    for y in range(gy * scale, (gy + 1) * scale):
                        for x in range(gx * scale, (gx + 1) * scale):
                            points.add((i * 6 * scale + x + round((7 * scale - y) * slant), y))
    return points


def draw_text(rows, x0, y0, word, scale, fill, outline=None, slant=0):
    """The word at (x0, y0); `fill(y)` colours each row, an outline half `scale` wide around."""
    points = text_mask(word, scale, slant)
    if outline is not None:
        reach = max(1, scale // 2)
        for x, y in points:
            for dy in range(-reach, reach + 1):
                for dx in range(-reach, reach + 1):
                    plot(rows, x0 + x + dx, y0 + y + dy, outline)
    for x, y in points:
        plot(rows, x0 + x, y0 + y, fill(y))


def text_width(word, scale):
    return (6 * len(word) - 1) * scale


def scatter(count, width, height, seed):
    """Repeatable points, as the test ROMs' pattern makes its bytes."""
    state = seed
    for _ in range(count):
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        yield state % width, (state >> 12) % height


def box_front():
    """A box's front, 3:4: a starfield, a planet, a ship, the title on top, the maker below."""
    width, height = 150, 200
    rows = canvas(width, height, (0, 0, 0, 255))
    gradient(rows, (8, 10, 40, 255), (80, 30, 120, 255))
    for x, y in scatter(90, width, height, 5):
        plot(rows, x, y, (255, 255, 230, 255))
    def planet(dx, dy):
        light = max(0.0, 1 - math.hypot(dx + 18, dy + 18) / 80)
        band = 0.85 if (dy // 7) % 2 else 1.0
        return (round((120 + 135 * light) * band), round((60 + 120 * light) * band),
                round(30 * band), 255)
    ball(rows, 100, 130, 46, planet)
    for y in range(88, 122):  # the ship: an arrowhead, its engine's glow behind
        half = (y - 88) // 3
        for x in range(40 - half, 41 + half):
            hull = abs(x - 40) < half - 1 or y < 92
            plot(rows, x, y, (210, 220, 235, 255) if hull else (90, 100, 130, 255))
    ball(rows, 40, 126, 5, lambda dx, dy: (255, 200 - 20 * abs(dx), 60, 255))
    for y in range(0, 26):
        rows[y] = [(15, 15, 15, 255)] * width
    rows[26] = [(220, 30, 30, 255)] * width
    gold = lambda y: (255, 230 - 4 * y, 60, 255)
    for word, y in (("STAR", 34), ("COURIER", 60)):
        draw_text(rows, (width - text_width(word, 3)) // 2, y, word, 3, gold, (120, 20, 20, 255))
    for y in range(184, height):
        rows[y] = [(230, 230, 230, 255)] * width
    ink = lambda _: (30, 30, 30, 255)
    draw_text(rows, (width - text_width("ORBT", 2)) // 2, 186, "ORBT", 2, ink)
    return rows


def wide_logo():
    """A logo, 3:1, on nothing: a slanted word in a warm fade, outlined, speed lines behind."""
    width, height = 318, 106
    rows = canvas(width, height, (0, 0, 0, 0))
    for x, y in scatter(14, 120, 56, 9):
        for dx in range(40 + x // 2):
            plot(rows, x + dx // 2, 30 + y, (80, 200, 255, 255 - 255 * dx // (40 + x // 2)))
    word = "TURBO LANE"
    fade = lambda y: (255, max(40, 240 - 6 * y), 30, 255)
    draw_text(rows, 4, 36, word, 5, fade, (20, 30, 90, 255), slant=0.3)
    return rows


def screen():
    """A game's screen, 4:3: fireworks over a night garden, the score on top."""
    width, height = 160, 120
    rows = canvas(width, height, (0, 0, 0, 255))
    gradient(rows, (10, 10, 50, 255), (60, 40, 110, 255), 0, 90)
    for x, y in scatter(40, width, 80, 3):
        plot(rows, x, y, (200, 200, 255, 255))
    for cx, cy, colour in ((45, 38, (255, 90, 170, 255)), (112, 30, (120, 255, 140, 255)),
                           (82, 58, (255, 210, 80, 255))):
        for spoke in range(16):
            angle = spoke * math.pi / 8
            for r in range(4, 20, 3):
                plot(rows, cx + round(r * math.cos(angle)), cy + round(r * math.sin(angle)), colour)
    for x in range(width):  # hills, then the garden's ground
        top = 88 + round(6 * math.sin(x / 17)) + round(3 * math.sin(x / 5))
        for y in range(top, height):
            tile = (90, 60, 40, 255) if (x // 8 + y // 8) % 2 else (110, 75, 50, 255)
            rows[y][x] = (20, 70, 40, 255) if y < 104 else tile
    for lx in (24, 70, 130):  # lanterns on posts
        for y in range(92, 104):
            plot(rows, lx, y, (40, 30, 20, 255))
        ball(rows, lx, 90, 4, lambda dx, dy: (255, 150 + 10 * dy, 60, 255))
    white = lambda _: (255, 255, 255, 255)
    draw_text(rows, 4, 3, "SCORE 004200", 1, white)
    draw_text(rows, width - 4 - text_width("HI 018400", 1), 3, "HI 018400", 1, white)
    return rows


def clipped_box():
    """A box front with its top right corner cut away, clear, as scans of boxes often are."""
    rows = box_front()
    for y in range(40):
        for x in range(len(rows[y]) - 40 + y, len(rows[y])):
            rows[y][x] = (0, 0, 0, 0)
    return rows


# Collection-style names, each with its console, its maker's (C) field and its picture: the
# last three as players name them, in Latin-1, in kana, and too long for the banner's lines.
GAMES = [("Star Courier (USA, Europe)", "usa", "ORBT", box_front),
         ("Turbo Lane (Europe) (Rev 1)", "europe", "VELO", wide_logo),
         ("Hanabi Garden (Japan)", "japan", "HANA", screen),
         ("Pok\u00e9mon Se\u00f1or \u00c7af\u00e9 (Europe)", "europe", "CAFE", clipped_box),
         ("\u30bd\u30cb\u30c3\u30af\u30fb\u30b6\u30fb\u30d8\u30c3\u30b8\u30db\u30c3\u30b0 (Japan)",
          "japan", "SONI", screen),
         ("The Revenge of Shinobi Extraordinary Edition (USA)", "usa", "NINJ", box_front)]


def games(tool, sample, folder):
    """Six disc images of made-up games into `folder`, each picture given as NAME.png."""
    os.makedirs(folder, exist_ok=True)
    work = tempfile.mkdtemp()
    try:
        shutil.copy(os.path.join(sample, "kovrel.bin"), work)
        for seed, (name, region, maker, picture) in enumerate(GAMES, 21):
            # The header's title is ASCII, as a cartridge's is; the disc is named from the file.
            title = name.split(" (")[0].upper().encode("ascii", "replace").decode()
            data = bytearray(rom(0x80000, title, seed))
            data[0x110:0x120] = ("(C)%s 2026.DEC" % maker).encode()
            with open(os.path.join(work, name + ".md"), "wb") as f:
                f.write(data)
            write_png(os.path.join(work, name + ".png"), picture(), 1)
            done = subprocess.run([os.path.abspath(tool), "--region", region, "--disc", "-d",
                                   os.path.abspath(folder), name + ".md", name + ".png"],
                                  cwd=work, capture_output=True, text=True, timeout=60)
            if done.returncode != 0:
                fail("%s: %s%s" % (name, done.stdout, done.stderr))
            print(done.stdout.strip())
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def screenshot(display):
    """The X display's picture, as rows of (r, g, b, a)."""
    shot = subprocess.run(["xwd", "-root", "-silent", "-display", display], capture_output=True,
                          timeout=30).stdout
    if len(shot) < 100:
        return None
    header = struct.unpack_from(">25I", shot, 0)
    header_size, width, height, bytes_per_line, colours = (header[0], header[4], header[5],
                                                           header[12], header[19])
    pixel_bytes = header[11] // 8
    pixels = shot[header_size + 12 * colours:]
    rows = []
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + width * pixel_bytes]
        # least significant first: blue, green, red
        rows.append([(line[x + 2], line[x + 1], line[x], 255)
                     for x in range(0, len(line), pixel_bytes)])
    return rows


def shows_banner(rows, banner):
    """Whether the banner's opaque pixels (every seventh of them) stand somewhere in the
    screenshot, one to one, within a few levels: Dolphin widens five bits its own way, and
    draws a transparent pixel on its own background."""
    opaque = [(x, y, p) for y, line in enumerate(banner) for x, p in enumerate(line) if p[3] == 255]
    if not opaque:
        return True
    fx, fy, first = opaque[0]
    close = lambda a, b: all(abs(a[k] - b[k]) <= 4 for k in range(3))
    for y in range(fy, len(rows) - BANNER_HEIGHT + fy):
        line = rows[y]
        for x in range(fx, len(line) - BANNER_WIDTH + fx):
            if close(line[x], first) and all(close(rows[y - fy + py][x - fx + px], p)
                                             for px, py, p in opaque[::7]):
                return True
    return False


def qt_geometry(width, height, screen_width):
    """Qt's saved window geometry (its version 3) for a window at the screen's top left."""
    rect = struct.pack(">4i", 0, 0, width - 1, height - 1)
    data = (struct.pack(">IHH", 0x01D9D0CB, 3, 0) + rect + rect +
            struct.pack(">iBBi", 0, 0, 0, screen_width) + rect)
    return "@ByteArray(" + "".join("\\x%x" % b for b in data) + ")"


def gamelist(folder, out):
    """Dolphin's main window listing the disc images in `folder`, cropped from a virtual X
    display once every image's banner shows, as a PNG."""
    dolphin = find_program("dolphin-emu")
    xvfb, xwd = find_program("Xvfb"), find_program("xwd")
    if dolphin is None or xvfb is None or xwd is None:
        fail("dolphin-emu, Xvfb and xwd are needed")
    folder = os.path.abspath(folder)
    banners = []
    for name in sorted(os.listdir(folder)):
        if name.lower().endswith((".iso", ".gcm")):
            with open(os.path.join(folder, name), "rb") as f:
                banners.append(read_disc(f.read())["banner"]["picture"])
    if not banners:
        fail("no disc image in %s" % folder)
    screen_size, window = (1100, 380), (1000, 130 + 36 * len(banners))
    user = tempfile.mkdtemp()
    os.makedirs(os.path.join(user, "Config"))
    with open(os.path.join(user, "Config", "Dolphin.ini"), "w") as f:
        f.write("[General]\nISOPaths = 1\nISOPath0 = %s\nRecursiveISOPaths = False\n"
                "[Analytics]\nPermissionAsked = True\nEnabled = False\n"
                "[GameList]\nColumnDescription = True\nColumnID = True\n" % folder)
    with open(os.path.join(user, "Config", "Qt.ini"), "w") as f:
        f.write("[mainwindow]\ngeometry=%s\n" % qt_geometry(*window, screen_size[0]))
    display = ":%d" % (100 + os.getpid() % 800)
    server = subprocess.Popen([xvfb, display, "-screen", "0", "%dx%dx24" % screen_size,
                               "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    process = None
    try:
        time.sleep(1)
        process = subprocess.Popen([dolphin, "-u", user], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + BOOT_SECONDS
        rows = None
        while time.monotonic() < deadline and process.poll() is None:
            time.sleep(1)
            rows = screenshot(display)
            if rows is not None and all(shows_banner(rows, b) for b in banners):
                time.sleep(1)  # the rest of each row (its flag, its size) drawn too
                rows = screenshot(display) or rows
                break
        else:
            fail("Dolphin's list did not show the %d games in time" % len(banners))
    finally:
        if process is not None:
            # Dolphin asks for a second signal before it stops.
            process.terminate()
            time.sleep(0.5)
            end(process)
        server.terminate()
        server.wait()
        shutil.rmtree(user, ignore_errors=True)
    # The window: what differs from the bare screen's colour, seen at its far corner.
    bare = rows[-1][-1]
    ys = [y for y, line in enumerate(rows) if any(p != bare for p in line)]
    xs = [x for x in range(len(rows[0])) if any(rows[y][x] != bare for y in ys)]
    write_png(out, [line[xs[0]:xs[-1] + 1] for line in rows[ys[0]:ys[-1] + 1]], 1)
    print("%s: %d games in Dolphin's list" % (out, len(banners)))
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
    if len(sys.argv) == 4 and sys.argv[1] == "gamelist":
        return gamelist(sys.argv[2], sys.argv[3])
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
    if mode == "games":
        return games(tool.tool, tool.sample, tool.work)
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
