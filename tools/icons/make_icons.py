#!/usr/bin/env python3
"""Draws the library's bundle images (resources/vlm.bundle/images) as PNG files.

Only the standard library: shapes are described in coordinates from 0 to 1 across the image,
sampled 4 x 4 times per pixel for smooth edges, and written as 8-bit RGBA PNG (zlib + struct).
Each image is written at 1x and at 2x ("name@2x.png", twice the pixels, the same size in points).
The output is the same on every run, so the committed files only change when this script does.

    tools/icons/make_icons.py [output folder]   (default: resources/vlm.bundle/images)
"""

import math
import os
import struct
import sys
import zlib

SAMPLES = 4  # per axis and pixel


# --- Shapes: functions (x, y) -> bool in unit coordinates ------------------------------------

def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width):
    inner, outer = (r - width / 2) ** 2, (r + width / 2) ** 2
    return lambda x, y: inner <= (x - cx) ** 2 + (y - cy) ** 2 <= outer


def segment(ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    half2 = (width / 2) ** 2

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
        px, py = ax + t * dx - x, ay + t * dy - y
        return px * px + py * py <= half2

    return inside


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result

    return inside


def union(*shapes):
    return lambda x, y: any(shape(x, y) for shape in shapes)


# --- Images: lists of (shape, (r, g, b, a)) painted in order -----------------------------------

WHITE = (255, 255, 255, 255)
DARK = (0, 0, 0, 153)          # 60 % black behind the white marks
BLACK = (20, 20, 20, 235)
BLUE = (0, 122, 255, 255)      # flat style toolbar tint
SHADOW = (0, 0, 0, 110)


def close_button():
    return [
        (disc(0.5, 0.5, 0.40), DARK),
        (ring(0.5, 0.5, 0.40, 0.05), WHITE),
        (union(segment(0.35, 0.35, 0.65, 0.65, 0.065), segment(0.65, 0.35, 0.35, 0.65, 0.065)), WHITE),
    ]


def close_button_ios6():
    return [
        (disc(0.5, 0.53, 0.44), SHADOW),
        (disc(0.5, 0.5, 0.44), BLACK),
        (ring(0.5, 0.5, 0.40, 0.08), WHITE),
        (union(segment(0.34, 0.34, 0.66, 0.66, 0.11), segment(0.66, 0.34, 0.34, 0.66, 0.11)), WHITE),
    ]


def skip_mark(width):
    # A play triangle against a bar: "skip to the end".
    return union(polygon([(0.36, 0.32), (0.60, 0.5), (0.36, 0.68)]), segment(0.65, 0.33, 0.65, 0.67, width))


def skip_button():
    return [
        (disc(0.5, 0.5, 0.40), DARK),
        (ring(0.5, 0.5, 0.40, 0.05), WHITE),
        (skip_mark(0.07), WHITE),
    ]


def skip_button_ios6():
    return [
        (disc(0.5, 0.53, 0.44), SHADOW),
        (disc(0.5, 0.5, 0.44), BLACK),
        (ring(0.5, 0.5, 0.40, 0.08), WHITE),
        (skip_mark(0.10), WHITE),
    ]


def chevron(pointing_left, width, colour, shadow=None):
    tip, back = (0.32, 0.64) if pointing_left else (0.68, 0.36)
    mark = union(segment(back, 0.18, tip, 0.5, width), segment(tip, 0.5, back, 0.82, width))
    layers = []
    if shadow:
        offset = 0.05
        layers.append((lambda x, y: mark(x, y - offset), shadow))
    layers.append((mark, colour))
    return layers


def loader():
    # Twelve spokes, fading round the ring, as a spinner frame.
    layers = []
    for i in range(12):
        angle = 2 * math.pi * i / 12 - math.pi / 2
        c, s = math.cos(angle), math.sin(angle)
        alpha = int(round(255 * (0.25 + 0.75 * i / 11)))
        layers.append((segment(0.5 + 0.22 * c, 0.5 + 0.22 * s, 0.5 + 0.42 * c, 0.5 + 0.42 * s, 0.085),
                       (255, 255, 255, alpha)))
    return layers


IMAGES = {
    # name: (size in points, layers)
    "mraid-close-button": (50, close_button),
    "mraid-close-button-ios6": (50, close_button_ios6),
    "skip-button": (50, skip_button),
    "skip-button-ios6": (50, skip_button_ios6),
    "back-icon": (30, lambda: chevron(True, 0.09, BLUE)),
    "back-icon-ios6": (30, lambda: chevron(True, 0.16, WHITE, SHADOW)),
    "forward-icon": (30, lambda: chevron(False, 0.09, BLUE)),
    "forward-icon-ios6": (30, lambda: chevron(False, 0.16, WHITE, SHADOW)),
    "loader": (37, loader),
}


# --- Rendering and PNG -------------------------------------------------------------------------

def over(dst, src, coverage):
    """Source-over compositing of a straight-alpha colour at `coverage` onto `dst`."""
    sa = src[3] / 255 * coverage
    da = dst[3] / 255
    out_a = sa + da * (1 - sa)
    if out_a <= 0:
        return (0, 0, 0, 0)
    rgb = tuple((src[i] * sa + dst[i] * da * (1 - sa)) / out_a for i in range(3))
    return (*rgb, out_a * 255)


def render(pixels, layers):
    rows = []
    step = 1 / (pixels * SAMPLES)
    for py in range(pixels):
        row = bytearray()
        for px in range(pixels):
            colour = (0, 0, 0, 0)
            for shape, paint in layers:
                hits = 0
                for sy in range(SAMPLES):
                    y = (py * SAMPLES + sy + 0.5) * step
                    for sx in range(SAMPLES):
                        if shape((px * SAMPLES + sx + 0.5) * step, y):
                            hits += 1
                if hits:
                    colour = over(colour, paint, hits / (SAMPLES * SAMPLES))
            row += bytes(int(round(min(255, max(0, v)))) for v in colour)
        rows.append(bytes(row))
    return rows


def png(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 on every row
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "..", "resources", "vlm.bundle", "images")
    out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else default)
    os.makedirs(out, exist_ok=True)
    for name, (points, layers) in sorted(IMAGES.items()):
        for scale, suffix in ((1, ""), (2, "@2x")):
            pixels = points * scale
            path = os.path.join(out, name + suffix + ".png")
            with open(path, "wb") as f:
                f.write(png(pixels, pixels, render(pixels, layers())))
            print(path)


if __name__ == "__main__":
    main()
