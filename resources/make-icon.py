#!/usr/bin/env python3
# Draws the Quorlin launcher icon and writes it as a multi-size Windows .ico file.
# The launcher's icon group resource is built from this script's output, so no
# binary image has to be kept in the repository.

import argparse
import math
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 256)

# Artwork geometry, in unit coordinates (0..1 across the icon, y pointing down).
BOX_MIN, BOX_MAX = 0.03, 0.97        # rounded square extent
BOX_RADIUS = 0.20                    # corner radius
RING_CX, RING_CY = 0.47, 0.46        # ring centre
RING_MID = 0.245                     # radius of the ring's centre line
RING_HALF = 0.062                    # half of the ring's thickness
TAIL_A = (0.57, 0.62)                # tail segment start
TAIL_B = (0.77, 0.78)                # tail segment end
TAIL_HALF = 0.062                    # half of the tail's thickness

TOP_COLOUR = (32, 128, 158)          # gradient, top of the square
BOTTOM_COLOUR = (10, 58, 96)         # gradient, bottom of the square
MARK_COLOUR = (255, 255, 255)        # the ring and its tail


def sd_box(x, y):
    """Signed distance to the rounded square (negative inside)."""
    c = (BOX_MIN + BOX_MAX) / 2.0
    h = (BOX_MAX - BOX_MIN) / 2.0 - BOX_RADIUS
    qx = abs(x - c) - h
    qy = abs(y - c) - h
    ox = qx if qx > 0.0 else 0.0
    oy = qy if qy > 0.0 else 0.0
    inner = qx if qx > qy else qy
    if inner > 0.0:
        inner = 0.0
    return math.sqrt(ox * ox + oy * oy) + inner - BOX_RADIUS


def sd_mark(x, y):
    """Signed distance to the white mark: a ring plus a diagonal tail."""
    dx = x - RING_CX
    dy = y - RING_CY
    ring = abs(math.sqrt(dx * dx + dy * dy) - RING_MID) - RING_HALF
    ax, ay = TAIL_A
    bx, by = TAIL_B
    px, py = x - ax, y - ay
    vx, vy = bx - ax, by - ay
    t = (px * vx + py * vy) / (vx * vx + vy * vy)
    if t < 0.0:
        t = 0.0
    elif t > 1.0:
        t = 1.0
    ex, ey = px - vx * t, py - vy * t
    tail = math.sqrt(ex * ex + ey * ey) - TAIL_HALF
    return ring if ring < tail else tail


def render(size, ss):
    """Return size*size RGBA tuples, rows top to bottom.

    Pixels far from any edge are classified from their centre alone; only
    pixels near an edge are supersampled with ss*ss samples.
    """
    inv = 1.0 / size
    margin = 0.75 * inv                      # a bit more than half a pixel diagonal
    offsets = [(i + 0.5) / ss for i in range(ss)]
    nsamples = float(ss * ss)
    pixels = []
    for py in range(size):
        cy = (py + 0.5) * inv
        g = (cy - BOX_MIN) / (BOX_MAX - BOX_MIN)
        g = 0.0 if g < 0.0 else (1.0 if g > 1.0 else g)
        bg = tuple(TOP_COLOUR[k] + (BOTTOM_COLOUR[k] - TOP_COLOUR[k]) * g
                   for k in range(3))
        for px in range(size):
            cx = (px + 0.5) * inv
            db = sd_box(cx, cy)
            dm = sd_mark(cx, cy)
            if abs(db) > margin and abs(dm) > margin:
                cov_box = 1.0 if db < 0.0 else 0.0
                cov_mark = cov_box if dm < 0.0 else 0.0
            else:
                nb = nm = 0
                for oy in offsets:
                    sy = (py + oy) * inv
                    for ox in offsets:
                        sx = (px + ox) * inv
                        if sd_box(sx, sy) < 0.0:
                            nb += 1
                            if sd_mark(sx, sy) < 0.0:
                                nm += 1
                cov_box = nb / nsamples
                cov_mark = nm / nsamples
            if cov_box <= 0.0:
                pixels.append((0, 0, 0, 0))
                continue
            w = cov_mark / cov_box
            rgb = [int(round(bg[k] * (1.0 - w) + MARK_COLOUR[k] * w))
                   for k in range(3)]
            pixels.append((rgb[0], rgb[1], rgb[2], int(round(cov_box * 255))))
    return pixels


def dib_image(size, pixels):
    """Classic icon DIB: BITMAPINFOHEADER, bottom-up BGRA rows, AND mask."""
    mask_stride = ((size + 31) // 32) * 4
    xor_bytes = size * size * 4
    and_bytes = mask_stride * size
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0,
                         xor_bytes + and_bytes, 0, 0, 0, 0)
    xor = bytearray()
    mask = bytearray()
    for row in range(size - 1, -1, -1):
        line = pixels[row * size:(row + 1) * size]
        for r, g, b, a in line:
            xor += bytes((b, g, r, a))
        bits = bytearray(mask_stride)
        for x, p in enumerate(line):
            if p[3] == 0:                    # fully transparent: set AND bit
                bits[x >> 3] |= 0x80 >> (x & 7)
        mask += bits
    return header + bytes(xor) + bytes(mask)


def png_chunk(kind, data):
    return (struct.pack('>I', len(data)) + kind + data +
            struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff))


def png_image(size, pixels):
    """8-bit RGBA PNG (colour type 6), no filtering, no ancillary chunks."""
    raw = bytearray()
    for row in range(size):
        raw.append(0)
        for p in pixels[row * size:(row + 1) * size]:
            raw += bytes(p)
    ihdr = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' +
            png_chunk(b'IHDR', ihdr) +
            png_chunk(b'IDAT', zlib.compress(bytes(raw), 9)) +
            png_chunk(b'IEND', b''))


def build_ico():
    images = []
    for size in SIZES:
        pixels = render(size, 4)
        if size >= 256:
            images.append((size, png_image(size, pixels)))
        else:
            images.append((size, dib_image(size, pixels)))
    out = bytearray(struct.pack('<HHH', 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack('<BBBBHHII', dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return bytes(out)


def main(argv=None):
    parser = argparse.ArgumentParser(
        description='Write the Quorlin launcher icon as a Windows .ico file.')
    parser.add_argument('output', help='path of the .ico file to write')
    args = parser.parse_args(argv)
    data = build_ico()
    with open(args.output, 'wb') as f:
        f.write(data)
    return 0


if __name__ == '__main__':
    sys.exit(main())
