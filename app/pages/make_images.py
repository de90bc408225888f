#!/usr/bin/env python3
"""Draws the pictures the Inbox and message pages show and writes them as GIF files.

    python3 app/pages/make_images.py [OUTPUT_FOLDER]

OUTPUT_FOLDER defaults to the folder of this script. The pictures are drawn from a few
primitives on a small palette, so the output is the same on every run and needs nothing
beyond Python itself.
"""

import math
import os
import sys

# Palette index 0 is transparent.
PALETTE = [
    (255, 255, 255),  # 0 transparent
    (0, 0, 0),        # 1 outline
    (255, 255, 255),  # 2 paper
    (250, 228, 150),  # 3 envelope
    (200, 160, 60),   # 4 envelope shade
    (40, 60, 170),    # 5 blue
    (150, 150, 160),  # 6 grey (paper clip, text lines)
    (210, 40, 40),    # 7 red (new-mail seal)
    (60, 150, 70),    # 8 green (sound waves)
]


class Canvas:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.pixels = [[0] * width for _ in range(height)]

    def dot(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def rect(self, x0, y0, x1, y1, fill, outline=None):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                edge = x in (x0, x1) or y in (y0, y1)
                self.dot(x, y, outline if (edge and outline is not None) else fill)

    def line(self, x0, y0, x1, y1, colour):
        # Bresenham, so diagonals stay one pixel wide.
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.dot(x0, y0, colour)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def triangle(self, points, colour):
        ys = [p[1] for p in points]
        for y in range(min(ys), max(ys) + 1):
            for x in range(self.width):
                if inside(points, x, y):
                    self.dot(x, y, colour)


def inside(points, x, y):
    (ax, ay), (bx, by), (cx, cy) = points

    def side(px, py, qx, qy):
        return (qx - px) * (y - py) - (qy - py) * (x - px)

    s1, s2, s3 = side(ax, ay, bx, by), side(bx, by, cx, cy), side(cx, cy, ax, ay)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def closed_envelope(c):
    c.rect(0, 3, 15, 13, 3, 1)
    # The flap folded down to the middle of the envelope.
    c.line(1, 4, 7, 9, 4)
    c.line(8, 9, 14, 4, 4)
    c.line(1, 12, 5, 8, 4)
    c.line(14, 12, 10, 8, 4)
    # A red seal marks mail not read yet.
    c.rect(6, 8, 9, 10, 7)


def open_envelope(c):
    # The flap stands open above the envelope and a letter shows.
    c.triangle([(0, 7), (15, 7), (7, 0)], 3)
    c.line(0, 7, 7, 0, 1)
    c.line(15, 7, 8, 0, 1)
    c.rect(3, 3, 12, 9, 2, 1)
    c.line(5, 5, 10, 5, 6)
    c.line(5, 7, 10, 7, 6)
    c.rect(0, 7, 15, 15, 3, 1)
    c.line(1, 8, 7, 12, 4)
    c.line(8, 12, 14, 8, 4)


def paper_clip(c):
    # Drawn over the top right corner.
    c.rect(11, 0, 15, 7, 0)
    c.line(12, 1, 12, 6, 5)
    c.line(14, 0, 14, 7, 5)
    c.line(13, 0, 13, 0, 5)
    c.line(13, 7, 13, 7, 5)
    c.line(15, 1, 15, 6, 1)
    c.line(11, 1, 11, 5, 1)


def voice_attachment(c):
    # A loudspeaker with three sound waves.
    c.rect(4, 11, 10, 20, 5, 1)
    c.triangle([(10, 11), (10, 20), (17, 4)], 5)
    c.triangle([(10, 20), (17, 27), (17, 4)], 5)
    c.line(10, 11, 17, 4, 1)
    c.line(10, 20, 17, 27, 1)
    c.line(17, 4, 17, 27, 1)
    # Arcs around the cone's mouth, sampled finely so they stay unbroken.
    for radius in (5, 9, 13):
        for step in range(-50, 51):
            angle = math.radians(step)
            x = 16 + radius * math.cos(angle)
            y = 15.5 + radius * math.sin(angle)
            c.dot(int(round(x)), int(round(y)), 8)
            c.dot(int(round(x)) + 1, int(round(y)), 8)


def nonaudio_attachment(c):
    # A sheet of paper with a folded corner and lines of text.
    c.rect(6, 2, 25, 29, 2, 1)
    c.triangle([(19, 2), (25, 8), (25, 2)], 0)
    c.line(19, 2, 25, 8, 1)
    c.line(19, 2, 19, 8, 1)
    c.line(19, 8, 25, 8, 1)
    for y in range(12, 27, 3):
        c.line(9, y, 22, y, 6)
    c.line(9, 6, 15, 6, 5)


def lzw_encode(indices, min_code_size):
    clear = 1 << min_code_size
    end = clear + 1
    out, bit_buffer, bit_count = bytearray(), 0, 0

    def emit(code, size):
        nonlocal bit_buffer, bit_count
        bit_buffer |= code << bit_count
        bit_count += size
        while bit_count >= 8:
            out.append(bit_buffer & 0xFF)
            bit_buffer >>= 8
            bit_count -= 8

    def reset():
        return {bytes([i]): i for i in range(clear)}, end + 1, min_code_size + 1

    table, next_code, size = reset()
    emit(clear, size)
    current = b""
    for index in indices:
        candidate = current + bytes([index])
        if candidate in table:
            current = candidate
            continue
        emit(table[current], size)
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear, size)
            table, next_code, size = reset()
        current = bytes([index])
    if current:
        emit(table[current], size)
    emit(end, size)
    if bit_count:
        out.append(bit_buffer & 0xFF)
    return bytes(out)


def gif_bytes(canvas):
    colours = PALETTE + [(0, 0, 0)] * (16 - len(PALETTE))
    data = bytearray(b"GIF89a")
    data += canvas.width.to_bytes(2, "little") + canvas.height.to_bytes(2, "little")
    data += bytes([0xF3, 0, 0])  # global table of 16 colours
    for r, g, b in colours:
        data += bytes([r, g, b])
    data += bytes([0x21, 0xF9, 4, 0x01, 0, 0, 0, 0])  # colour 0 is transparent
    data += b"\x2c" + bytes(4) + canvas.width.to_bytes(2, "little")
    data += canvas.height.to_bytes(2, "little") + b"\x00"
    pixels = [p for row in canvas.pixels for p in row]
    compressed = lzw_encode(pixels, 4)
    data += bytes([4])
    for start in range(0, len(compressed), 255):
        chunk = compressed[start:start + 255]
        data += bytes([len(chunk)]) + chunk
    data += b"\x00\x3b"
    return bytes(data)


def pictures():
    def envelope(draw, clip):
        c = Canvas(16, 16)
        draw(c)
        if clip:
            paper_clip(c)
        return c

    def big(draw):
        c = Canvas(32, 32)
        draw(c)
        return c

    return {
        "EnvOpen.gif": envelope(open_envelope, False),
        "EnvOpenWithAttachment.gif": envelope(open_envelope, True),
        "EnvClosed.gif": envelope(closed_envelope, False),
        "EnvClosedWithAttachment.gif": envelope(closed_envelope, True),
        "VoiceAttachment.gif": big(voice_attachment),
        "NonaudioAttachment.gif": big(nonaudio_attachment),
    }


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, canvas in pictures().items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(gif_bytes(canvas))
        print(name)


if __name__ == "__main__":
    main()
