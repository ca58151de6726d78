#!/usr/bin/env python3
"""Checks that an HMI project folder for the Tolvaric control is complete and consistent.

    check_project.py [--runtime BINARY] PROJECT_DIR

The check is the runtime's own, `tolvaric-runtime check --project DIR` (runtime/project/Check.h,
docs/integrating.md): it reads the project the way the runtime and the control will and prints every
finding. This script runs it (BINARY, or $TOLVARIC_RUNTIME, or the default build's) and keeps the picture
decoders with which the sample's tests check the GIF, BMP and WMF writers of make_project.py. Only the
Python 3 standard library is used.
"""
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_RUNTIME = os.path.join(HERE, "..", "build", "default", "runtime", "tolvaric-runtime")


class Result:
    """The check's findings ("error: ..." and "warning: ..." lines), its summary and exit code."""

    def __init__(self, returncode, lines):
        self.returncode = returncode
        self.errors = [l for l in lines if l.startswith(("error: ", "warning: "))]
        self.summary = lines[-1] if lines else ""


def check(root, runtime=None):
    runtime = runtime or os.environ.get("TOLVARIC_RUNTIME") or DEFAULT_RUNTIME
    result = subprocess.run([runtime, "check", "--project", root], capture_output=True, text=True)
    if result.returncode not in (0, 1):
        raise RuntimeError("%s check failed (%d): %s" % (runtime, result.returncode, result.stderr.strip()))
    return Result(result.returncode, result.stdout.splitlines())


# ---------------------------------------------------------------------------------------------------
# Picture decoders (for the tests of the encoders)

def gif_decode(data):
    """Decodes the first image of a GIF: (width, height, palette size, pixel indexes). Raises
    ValueError on any defect."""
    if data[:6] not in (b"GIF87a", b"GIF89a"):
        raise ValueError("no GIF signature")
    if len(data) < 13:
        raise ValueError("truncated header")
    width, height, packed = struct.unpack_from("<HHB", data, 6)
    pos = 13
    palette = 0
    if packed & 0x80:
        palette = 2 << (packed & 7)
        pos += 3 * palette
    while True:
        if pos >= len(data):
            raise ValueError("no image before the end of the file")
        block = data[pos]
        if block == 0x21:  # extension: label, then sub-blocks
            pos += 2
            while True:
                if pos >= len(data):
                    raise ValueError("truncated extension")
                n = data[pos]
                pos += 1 + n
                if n == 0:
                    break
        elif block == 0x2C:
            x, y, w, h, ipacked = struct.unpack_from("<HHHHB", data, pos + 1)
            pos += 10
            if x + w > width or y + h > height:
                raise ValueError("image outside the logical screen")
            if ipacked & 0x80:
                palette = 2 << (ipacked & 7)
                pos += 3 * palette
            if ipacked & 0x40:
                raise ValueError("interlaced images are not drawn here")
            if palette == 0:
                raise ValueError("no colour table")
            min_size = data[pos]
            pos += 1
            stream = bytearray()
            while True:
                if pos >= len(data):
                    raise ValueError("truncated image data")
                n = data[pos]
                stream += data[pos + 1:pos + 1 + n]
                pos += 1 + n
                if n == 0:
                    break
            pixels = lzw_decode(bytes(stream), min_size, w * h)
            if len(pixels) != w * h:
                raise ValueError(f"{len(pixels)} pixels decoded, {w * h} expected")
            if max(pixels, default=0) >= palette:
                raise ValueError("pixel index beyond the colour table")
            if data.find(b"\x3B", pos) < 0:
                raise ValueError("no trailer")
            return width, height, palette, pixels
        else:
            raise ValueError(f"unknown block 0x{block:02X}")


def lzw_decode(stream, min_size, expected):
    if not 2 <= min_size <= 11:
        raise ValueError(f"LZW minimum code size {min_size}")
    clear, eoi = 1 << min_size, (1 << min_size) + 1
    size = min_size + 1
    table = None
    prev = None
    out = bytearray()
    bitpos, total = 0, len(stream) * 8
    while True:
        if bitpos + size > total:
            raise ValueError("LZW data ends without an end code")
        code = 0
        for i in range(size):
            if stream[(bitpos + i) >> 3] & (1 << ((bitpos + i) & 7)):
                code |= 1 << i
        bitpos += size
        if code == clear:
            table = [bytes([i]) for i in range(clear)] + [b"", b""]
            size, prev = min_size + 1, None
            continue
        if code == eoi:
            return bytes(out)
        if table is None:
            raise ValueError("LZW data does not start with a clear code")
        if prev is None:
            if code >= clear:
                raise ValueError("first LZW code is not a colour")
            entry = table[code]
        elif code < len(table):
            entry = table[code]
            if len(table) < 4096:
                table.append(prev + entry[:1])
        elif code == len(table):
            entry = prev + prev[:1]
            table.append(entry)
        else:
            raise ValueError(f"LZW code {code} beyond the table ({len(table)})")
        out += entry
        if len(out) > expected:
            raise ValueError("more pixels than the image holds")
        prev = entry
        if len(table) == (1 << size) and size < 12:
            size += 1


def check_bmp(data):
    if data[:2] != b"BM" or len(data) < 54:
        raise ValueError("no bitmap header")
    size, offset = struct.unpack_from("<I", data, 2)[0], struct.unpack_from("<I", data, 10)[0]
    hsize, w, h, planes, bpp, compression, image = struct.unpack_from("<IiiHHII", data, 14)
    if size != len(data):
        raise ValueError(f"file size field {size}, file has {len(data)} bytes")
    if hsize < 40 or planes != 1 or bpp != 24 or compression != 0:
        raise ValueError("not an uncompressed 24-bit bitmap")
    row = (w * 3 + 3) & ~3
    if w <= 0 or h == 0 or offset + row * abs(h) > len(data):
        raise ValueError("pixel data shorter than width x height")
    return w, abs(h)


def check_wmf(data):
    if len(data) < 40 or struct.unpack_from("<I", data, 0)[0] != 0x9AC6CDD7:
        raise ValueError("no placeable metafile header")
    checksum = 0
    for (word,) in struct.iter_unpack("<H", data[:20]):
        checksum ^= word
    if checksum != struct.unpack_from("<H", data, 20)[0]:
        raise ValueError("placeable header checksum wrong")
    left, top, right, bottom, inch = struct.unpack_from("<hhhhH", data, 6)
    mtype, hsize, version, size, objects, max_record, _ = struct.unpack_from("<HHHIHIH", data, 22)
    if mtype not in (1, 2) or hsize != 9 or version not in (0x0100, 0x0300):
        raise ValueError("bad metafile header")
    if 22 + size * 2 != len(data):
        raise ValueError(f"metafile size field {size} words, file holds {(len(data) - 22) // 2}")
    pos, last = 22 + 18, None
    while pos < len(data):
        words, function = struct.unpack_from("<IH", data, pos)
        if words < 3 or pos + words * 2 > len(data) or words > max_record:
            raise ValueError(f"record at byte {pos} has a bad size ({words} words)")
        last = function
        pos += words * 2
    if last != 0:
        raise ValueError("metafile does not end with an end-of-file record")
    if inch == 0 or right <= left or bottom <= top:
        raise ValueError("empty bounding box")
    return int((right - left) * 96 / inch), int((bottom - top) * 96 / inch)


def main(argv):
    args = argv[1:]
    runtime = None
    if len(args) == 3 and args[0] == "--runtime":
        runtime, args = args[1], args[2:]
    if len(args) != 1:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    result = check(args[0], runtime)
    for line in result.errors:
        print(line)
    print(result.summary)
    return result.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))
