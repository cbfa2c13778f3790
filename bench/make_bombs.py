#!/usr/bin/env python3
"""Writes a folder of small hostile image files for the memory benchmark.

Each file is tiny on disk and claims (or, for the GIF and the PNG, really
decodes to) a picture of gigabytes: a scan of the folder must finish, list
them as unreadable or too large, and stay within its decode budget.

  bench/make_bombs.py DIR [--count 20] [--sparse]
  bench/make_bombs.py DIR --set budget [--count 26]

--set budget writes pictures that pass every check of their header and
really decode to hundreds of megabytes each (GIFs of 15000 x 15000,
interlaced PNGs of 16000 x 16000, tiled deflate TIFFs of 16000 x 16000,
metafiles of 8000 x 8000 pixels, padded JPEG 2000 code streams): the mix
for measuring that a scan's peak memory stays within its decode budget.

Measure with, for example:
  /usr/bin/time -v build/bin/tarvelle-cli scan DIR
(the "Maximum resident set size" line is the peak memory).
--sparse adds a 4 GB sparse file named .bmp (takes no disk space).
"""
import argparse
import os
import struct
import sys
import zlib

SIDE = 30000


def gif_bomb(side=SIDE, colours=False):
    """A GIF whose LZW data really fills side x side pixels of index 0;
    with colours its table has four colours, so that the picture is read
    as 24-bit colour rather than black and white.

    Codes stand for ever longer runs of zeros (code 258 is "0 0", 259 is
    "0 0 0", ...); the table is cleared before it is full, since the decoder
    accepts only a clear code once it is.
    """
    total = side * side
    out = bytearray(b"GIF89a" + struct.pack("<HH", side, side) + bytes([0x81 if colours else 0x80, 0, 0]))
    out += bytes([0, 0, 0, 255, 255, 255])  # two-colour global table
    if colours:
        out += bytes([255, 0, 0, 0, 0, 255])
    out += b"," + struct.pack("<HHHH", 0, 0, side, side) + bytes([0])
    min_size = 2
    out.append(min_size)
    clear, end = 1 << min_size, (1 << min_size) + 1
    codes = []
    done = 0
    while done < total:
        codes.append(clear)
        # After a clear: the first code is a literal 0; each later code is
        # the last entry added, one zero longer than the one before.
        codes.append(0)
        done += 1
        run = 1
        next_code = end + 1
        while done < total and next_code < 4095:
            want = run + 1
            if done + want > total:
                # Finish with literal zeros.
                while done < total and next_code < 4095:
                    codes.append(0)
                    done += 1
                    next_code += 1
                break
            codes.append(next_code)
            done += want
            run = want
            next_code += 1
    codes.append(end)
    # Pack the codes, widening as the decoder does (the width grows when the
    # next free entry reaches 1 << width).
    bits = 0
    nbits = 0
    data = bytearray()
    width = min_size + 1
    next_code = end + 1
    first = True
    for code in codes:
        bits |= code << nbits
        nbits += width
        while nbits >= 8:
            data.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
        if code == clear:
            width = min_size + 1
            next_code = end + 1
            first = True
            continue
        if first:
            first = False
            continue
        next_code += 1
        if next_code == (1 << width) and width < 12:
            width += 1
    if nbits:
        data.append(bits & 0xFF)
    for i in range(0, len(data), 255):
        block = data[i:i + 255]
        out.append(len(block))
        out += block
    out += b"\x00;"
    return bytes(out)


def png_chunk(kind, data, stated=None):
    length = len(data) if stated is None else stated
    return struct.pack(">I", length) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_bomb(side=SIDE):
    """An 8-bit gray PNG of side x side zeros: deflate at its best."""
    z = zlib.compressobj(9)
    row = bytes(side + 1)
    parts = [z.compress(row) for _ in range(side)]
    parts.append(z.flush())
    idat = b"".join(parts)
    ihdr = struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", idat) + png_chunk(b"IEND", b"")


def adam7_bytes(width, height, bytes_per_pixel):
    """Bytes of the filtered rows of an Adam7-interlaced picture."""
    total = 0
    for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
                           (0, 1, 1, 2)):
        w = (width - x0 + dx - 1) // dx
        h = (height - y0 + dy - 1) // dy
        if w and h:
            total += h * (1 + w * bytes_per_pixel)
    return total


def zeros_deflated(count):
    z = zlib.compressobj(9)
    block = bytes(1 << 22)
    parts = []
    while count > 0:
        n = min(count, len(block))
        parts.append(z.compress(block[:n]))
        count -= n
    parts.append(z.flush())
    return b"".join(parts)


def interlaced_png_bomb(side=16000):
    """An interlaced 24-bit PNG of side x side black pixels."""
    idat = zeros_deflated(adam7_bytes(side, side, 3))
    ihdr = struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 1)
    chunks = [idat[i:i + (1 << 20)] for i in range(0, len(idat), 1 << 20)]
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + b"".join(png_chunk(b"IDAT", c) for c in chunks)
            + png_chunk(b"IEND", b""))


def deflate_tiff_bomb(side=16000, tile=512):
    """A tiled 24-bit TIFF of side x side pixels whose tiles are deflate
    data (compression 8), all sharing one block, padded to the bytes the
    picture's size needs to look plausible."""
    across = (side + tile - 1) // tile
    tiles = across * across
    block = zlib.compress(bytes(tile * tile * 3), 9)
    entries = [
        (256, 4, 1, side), (257, 4, 1, side), (258, 3, 1, 8), (259, 3, 1, 8), (262, 3, 1, 2),
        (277, 3, 1, 3), (284, 3, 1, 1), (322, 3, 1, tile), (323, 3, 1, tile),
        (324, 4, tiles, None), (325, 4, tiles, None),
    ]
    ifd_at = 8
    ifd_size = 2 + 12 * len(entries) + 4
    bps_at = ifd_at + ifd_size
    offsets_at = bps_at + 8
    counts_at = offsets_at + 4 * tiles
    block_at = counts_at + 4 * tiles
    out = bytearray(b"II*\x00" + struct.pack("<I", ifd_at))
    out += struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 258:
            out += struct.pack("<HHII", tag, kind, 3, bps_at)
        elif tag == 324:
            out += struct.pack("<HHII", tag, kind, count, offsets_at)
        elif tag == 325:
            out += struct.pack("<HHII", tag, kind, count, counts_at)
        elif kind == 3:
            out += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, count, value)
    out += struct.pack("<I", 0)
    out += struct.pack("<HHHH", 8, 8, 8, 0)
    out += struct.pack("<%dI" % tiles, *([block_at] * tiles))
    out += struct.pack("<%dI" % tiles, *([len(block)] * tiles))
    out += block
    # The readers hold a header's size against the file's bytes at most
    # 4096 samples to the byte.
    want = side * side * 3 // 4096 + 4096
    if len(out) < want:
        out += bytes(want - len(out))
    return bytes(out)


def png_chunk_bomb():
    """44 bytes: a 1 x 1 PNG whose next chunk claims almost 2 GB."""
    ihdr = struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + struct.pack(">I", 0x7FFFFFF0) + b"zTXt" + b"a\0\0"


def ico_with(png):
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 1, 1, 0, 0, 1, 32, len(png), 22) + png


def wmf_bomb(side=32767, pad=0):
    """A placeable metafile of 60 bytes (and pad bytes of comment records)
    claiming a frame of side x side units at one unit per inch of a
    96-pixel screen."""
    header = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, side, side, 96, 0)
    checksum = 0
    for i in range(0, 20, 2):
        checksum ^= struct.unpack_from("<H", header, i)[0]
    header += struct.pack("<H", checksum)
    records = struct.pack("<IHhh", 5, 0x020C, side, side)  # SetWindowExt
    if pad:
        # An escape record (0x0626) carrying pad bytes of nothing.
        words = (pad + 1) // 2
        records += struct.pack("<IH", 3 + words, 0x0626) + bytes(2 * words)
    records += struct.pack("<IH", 3, 0)  # end of file
    size_words = (18 + len(records)) // 2
    wmf_header = struct.pack("<HHHIHIH", 1, 9, 0x300, size_words, 0, 5, 0)
    return header + wmf_header + records


def j2k_bomb(fixture, side=SIDE):
    """The test suite's code stream with its image and tile sizes set to
    side x side, followed by 230 KB of zeros."""
    data = bytearray(open(fixture, "rb").read())
    for at in (8, 12, 24, 28):
        struct.pack_into(">I", data, at, side)
    return bytes(data) + bytes(230000)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("folder")
    ap.add_argument("--count", type=int)
    ap.add_argument("--sparse", action="store_true")
    ap.add_argument("--set", choices=("claims", "budget"), default="claims")
    a = ap.parse_args()
    if a.count is None:
        a.count = 26 if a.set == "budget" else 20
    os.makedirs(a.folder, exist_ok=True)
    here = os.path.dirname(os.path.abspath(__file__))
    fixture = os.path.join(here, "..", "tests", "fixtures", "jp2", "rgb.j2k")
    chunk = png_chunk_bomb()
    makers = [
        ("gif", gif_bomb),
        ("png", png_bomb),
        ("wmf", wmf_bomb),
        ("j2k", lambda: j2k_bomb(fixture)),
        ("png", lambda: chunk),
        ("ico", lambda: ico_with(chunk)),
    ]
    if a.set == "budget":
        makers = [
            ("gif", lambda: gif_bomb(15000, True)),
            ("png", interlaced_png_bomb),
            ("tif", deflate_tiff_bomb),
            ("wmf", lambda: wmf_bomb(8000, 1000)),
            ("j2k", lambda: j2k_bomb(fixture, 16000)),
        ]
    cache = {}
    for i in range(a.count):
        ext, make = makers[i % len(makers)]
        key = i % len(makers)
        if key not in cache:
            cache[key] = make()
        with open(os.path.join(a.folder, "bomb%02d.%s" % (i, ext)), "wb") as f:
            f.write(cache[key])
    if a.sparse:
        path = os.path.join(a.folder, "sparse.bmp")
        with open(path, "wb") as f:
            f.write(b"BM")
            f.truncate(4 << 30)
    return 0


if __name__ == "__main__":
    sys.exit(main())
