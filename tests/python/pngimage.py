"""A small PNG writer and decoder for the tests, independent of Tersify.

decode() reads every standard PNG (colour types 0, 2, 3, 4, 6; bit depths 1
to 16; Adam7) into one list of RGBA pixels at 16 bits per channel, so that
two images compare equal exactly when they show the same pixels. It checks
the signature and every chunk's CRC.

Run as a program, `pngimage.py A.png B.png` exits 0 when both files decode
to the same pixels and 1 (saying where they differ) when not.
"""

import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
# Adam7: first column, first row, column step, row step of each pass.
ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2))


def chunk(kind: bytes, body: bytes) -> bytes:
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def chunks(data: bytes):
    """The (type, body) pairs of a PNG datastream, checking each CRC."""
    if not data.startswith(SIGNATURE):
        raise ValueError("not a PNG signature")
    at, found = len(SIGNATURE), []
    while at < len(data):
        if at + 12 > len(data):
            raise ValueError("truncated chunk")
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if len(body) != length or at + 12 + length > len(data):
            raise ValueError("truncated chunk")
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if crc != zlib.crc32(kind + body):
            raise ValueError(f"bad CRC in {kind!r}")
        found.append((kind, body))
        at += 12 + length
        if kind == b"IEND":
            break
    return found


def header(data: bytes) -> dict:
    kind, body = chunks(data)[0]
    if kind != b"IHDR":
        raise ValueError("IHDR is not first")
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
    return {"width": width, "height": height, "bit_depth": depth, "color_type": colour, "interlace": interlace}


def _pass_sizes(width, height, interlace):
    if not interlace:
        return [(0, 0, 1, 1, width, height)]
    sizes = []
    for x0, y0, dx, dy in ADAM7:
        w = (width - x0 + dx - 1) // dx if width > x0 else 0
        h = (height - y0 + dy - 1) // dy if height > y0 else 0
        sizes.append((x0, y0, dx, dy, w, h))
    return sizes


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _unfilter(raw: bytes, at: int, rows: int, row_bytes: int, bpp: int):
    previous = bytearray(row_bytes)
    out = []
    for _ in range(rows):
        kind = raw[at]
        line = bytearray(raw[at + 1:at + 1 + row_bytes])
        if len(line) != row_bytes:
            raise ValueError("image data too short")
        at += 1 + row_bytes
        for i in range(row_bytes):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if kind == 0:
                continue
            elif kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 255
            elif kind == 4:
                line[i] = (line[i] + _paeth(a, b, c)) & 255
            else:
                raise ValueError(f"filter type {kind}")
        out.append(bytes(line))
        previous = line
    return out, at


def _samples(line: bytes, count: int, depth: int):
    if depth == 8:
        return list(line[:count])
    if depth == 16:
        return [line[2 * i] << 8 | line[2 * i + 1] for i in range(count)]
    per_byte, mask = 8 // depth, (1 << depth) - 1
    return [(line[i // per_byte] >> (8 - depth * (i % per_byte + 1))) & mask for i in range(count)]


def decode(data: bytes):
    """(width, height, pixels): pixels is a list of (r, g, b, a) tuples at 16
    bits per channel, row by row."""
    found = chunks(data)
    info = header(data)
    width, height, depth, colour = info["width"], info["height"], info["bit_depth"], info["color_type"]
    channels = CHANNELS[colour]
    palette, trns = None, None
    idat = bytearray()
    for kind, body in found:
        if kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"tRNS":
            trns = body
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(bytes(idat))
    scale = 65535 // ((1 << depth) - 1)
    key = None
    if trns is not None and colour in (0, 2):
        key = tuple(struct.unpack(">" + "H" * channels, trns[:2 * channels]))
    pixels = [None] * (width * height)
    at = 0
    for x0, y0, dx, dy, w, h in _pass_sizes(width, height, info["interlace"]):
        if w == 0 or h == 0:
            continue
        row_bytes = (w * channels * depth + 7) // 8
        rows, at = _unfilter(raw, at, h, row_bytes, max(1, channels * depth // 8))
        for j, line in enumerate(rows):
            values = _samples(line, w * channels, depth)
            for i in range(w):
                s = tuple(values[i * channels:(i + 1) * channels])
                if colour == 3:
                    r, g, b = palette[s[0]]
                    alpha = trns[s[0]] if trns is not None and s[0] < len(trns) else 255
                    pixel = (r * 257, g * 257, b * 257, alpha * 257)
                else:
                    opaque = 0 if key is not None and s == key else 65535
                    v = [c * scale for c in s]
                    if colour == 0:
                        pixel = (v[0], v[0], v[0], opaque)
                    elif colour == 2:
                        pixel = (v[0], v[1], v[2], opaque)
                    elif colour == 4:
                        pixel = (v[0], v[0], v[0], v[1])
                    else:
                        pixel = tuple(v)
                pixels[(y0 + j * dy) * width + x0 + i * dx] = pixel
    if at != len(raw):
        raise ValueError("extra bytes after the image data")
    return width, height, pixels


def _pack(values, depth: int) -> bytes:
    if depth == 8:
        return bytes(values)
    if depth == 16:
        return b"".join(struct.pack(">H", v) for v in values)
    per_byte = 8 // depth
    out = bytearray((len(values) + per_byte - 1) // per_byte)
    for i, v in enumerate(values):
        out[i // per_byte] |= v << (8 - depth * (i % per_byte + 1))
    return bytes(out)


def encode(width: int, height: int, depth: int, colour: int, samples, interlace: int = 0,
           before=(), after=(), level: int = 6) -> bytes:
    """A PNG of `samples` (samples[y][x] is a tuple of the colour type's
    channel values, or a palette index as a 1-tuple), rows unfiltered.
    `before` are (type, body) chunks placed before IDAT (PLTE, tRNS, tEXt,
    ...), `after` chunks between IDAT and IEND."""
    raw = bytearray()
    for x0, y0, dx, dy, w, h in _pass_sizes(width, height, interlace):
        if w == 0 or h == 0:
            continue
        for j in range(h):
            row = samples[y0 + j * dy]
            values = [c for i in range(w) for c in row[x0 + i * dx]]
            raw += b"\0" + _pack(values, depth)
    body = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    out = SIGNATURE + chunk(b"IHDR", body)
    out += b"".join(chunk(kind, data) for kind, data in before)
    out += chunk(b"IDAT", zlib.compress(bytes(raw), level))
    out += b"".join(chunk(kind, data) for kind, data in after)
    return out + chunk(b"IEND", b"")


def main(argv):
    if len(argv) != 3:
        print("usage: pngimage.py A.png B.png", file=sys.stderr)
        return 2
    images = []
    for name in argv[1:]:
        with open(name, "rb") as f:
            images.append(decode(f.read()))
    (wa, ha, a), (wb, hb, b) = images
    if (wa, ha) != (wb, hb):
        print(f"sizes differ: {wa}x{ha} and {wb}x{hb}", file=sys.stderr)
        return 1
    for i, (p, q) in enumerate(zip(a, b)):
        if p != q:
            print(f"pixel ({i % wa}, {i // wa}) differs: {p} and {q}", file=sys.stderr)
            return 1
    print(f"same {wa}x{ha} pixels")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
