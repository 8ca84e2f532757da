#!/usr/bin/env python3
"""Makes the alert sounds and icons under rootfs/trelvan/files/ and keeps the
backup copy of the default alert definitions in step with the main one.

Sounds are raw 16-bit signed little-endian mono samples at 44100 Hz, the form
the sound player streams as it is. Icons are 40 x 40 RGBA PNG files drawn
here (a coloured badge with one letter), so no image tool is needed.

Run from anywhere: python3 scripts/make-assets.py
"""
import math
import os
import shutil
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rootfs", "trelvan")
FILES = os.path.join(ROOT, "files")
RATE = 44100

# name: list of (frequency Hz, seconds) segments; 0 Hz is silence.
SOUNDS = {
    "alarm.raw": [(880, 0.12), (660, 0.12), (880, 0.12), (660, 0.12)],
    "warn.raw": [(1000, 0.25)],
    "notice.raw": [(1320, 0.08), (0, 0.03), (1760, 0.08)],
    "beep.raw": [(2000, 0.08)],
}

# 5 x 7 glyphs of the letters the icons use.
GLYPHS = {
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
}

# name: (letter, badge colour)
ICONS = {
    "heater.png": ("H", (230, 110, 20)),
    "dlog.png": ("D", (30, 110, 220)),
    "lock.png": ("L", (200, 30, 30)),
    "bypass.png": ("B", (220, 180, 0)),
    "float.png": ("F", (40, 160, 60)),
}

SIZE = 40


def tone(segments):
    out = bytearray()
    for freq, secs in segments:
        n = int(RATE * secs)
        fade = min(n // 2, int(RATE * 0.005))
        for i in range(n):
            env = 1.0
            if fade:
                env = min(1.0, i / fade, (n - 1 - i) / fade)
            v = 0.0 if freq == 0 else math.sin(2 * math.pi * freq * i / RATE)
            out += struct.pack("<h", int(12000 * env * v))
    return bytes(out)


def png(width, height, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw += bytes(pixels[y][x])
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def icon(letter, colour):
    c = (SIZE - 1) / 2.0
    radius = SIZE / 2.0 - 1
    px = [[(0, 0, 0, 0)] * SIZE for _ in range(SIZE)]
    for y in range(SIZE):
        for x in range(SIZE):
            d = math.hypot(x - c, y - c)
            if d <= radius:
                px[y][x] = colour + (255,)
            if radius - 2 < d <= radius:
                px[y][x] = (255, 255, 255, 255)
    glyph = GLYPHS[letter]
    scale = 4
    ox = (SIZE - 5 * scale) // 2
    oy = (SIZE - 7 * scale) // 2
    for gy, row in enumerate(glyph):
        for gx, bit in enumerate(row):
            if bit == "1":
                for yy in range(scale):
                    for xx in range(scale):
                        px[oy + gy * scale + yy][ox + gx * scale + xx] = (255, 255, 255, 255)
    return png(SIZE, SIZE, px)


def main():
    os.makedirs(FILES, exist_ok=True)
    for name, segments in SOUNDS.items():
        with open(os.path.join(FILES, name), "wb") as f:
            f.write(tone(segments))
    for name, (letter, colour) in ICONS.items():
        with open(os.path.join(FILES, name), "wb") as f:
            f.write(icon(letter, colour))
    backup = os.path.join(ROOT, "backup")
    os.makedirs(backup, exist_ok=True)
    shutil.copyfile(os.path.join(ROOT, "config", "alerts.cfg"), os.path.join(backup, "alerts.cfg"))


if __name__ == "__main__":
    main()
