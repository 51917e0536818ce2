"""PNG files of 8-bit grey, grey with alpha, RGB and RGBA pixels, decoded with the standard
library alone (zlib and the five row filters), for comparing screenshots with frames."""

import struct
import zlib

CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}


def decode(data):
    """(width, height, channels, rows): rows[y] is a bytes object of width * channels values."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    position = 8
    compressed = b""
    width = height = depth = colour = interlace = None
    while position < len(data):
        (length,) = struct.unpack(">I", data[position:position + 4])
        kind = data[position + 4:position + 8]
        body = data[position + 8:position + 8 + length]
        position += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break
    if depth != 8 or colour not in CHANNELS or interlace != 0:
        raise ValueError("only 8-bit, non-interlaced grey or RGB(A) PNG files are decoded here")
    channels = CHANNELS[colour]
    raw = zlib.decompress(compressed)
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        row = bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                row[i] = (row[i] + left) & 255
            elif kind == 2:
                row[i] = (row[i] + up) & 255
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 255
            elif kind == 4:
                estimate = left + up - corner
                pa, pb, pc = abs(estimate - left), abs(estimate - up), abs(estimate - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(bytes(row))
        previous = row
    return width, height, channels, rows


def grey_levels(data):
    """(width, height, levels) of a PNG whose pixels are grey (R = G = B for colour files);
    raises ValueError for a pixel that is not."""
    width, height, channels, rows = decode(data)
    if channels <= 2:
        return width, height, b"".join(row[::channels] for row in rows)
    levels = bytearray()
    for row in rows:
        red, green, blue = row[0::channels], row[1::channels], row[2::channels]
        if red != green or red != blue:
            raise ValueError("the picture is not grey")
        levels += red
    return width, height, bytes(levels)
