# SPDX-License-Identifier: MIT
"""What the picture tests share: the build's programs (from the
environment that ctest sets), binary PPM files, and small GEM files."""
import os
import struct
import subprocess
import tempfile

QFIMG = os.environ.get("QF_QFIMG")  # the host program
PICTURE_TO_PPM = os.environ.get("QF_PICTURE_TO_PPM")  # the C library's example program
QT_READ_IMAGE = os.environ.get("QF_QT_READ_IMAGE")  # a QImageReader program
SAMPLES = os.environ.get("QF_SAMPLES", "")
CORPUS = os.environ.get("QF_CORPUS", "")


def read_ppm(path):
    """(width, height, RGB bytes) of a binary PPM of maxval 255."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError(path + " is not a binary PPM of maxval 255")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:at + 1 + width * height * 3]


def run(*args):
    """A program's exit status, standard output and error, as text."""
    r = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=120, check=False)
    return r.returncode, r.stdout, r.stderr


def decoded_by(program_args, source):
    """(status, stdout, stderr, (w, h, rgb) or None) of a program that writes a PPM."""
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "out.ppm")
        status, stdout, stderr = run(*program_args(source, out))
        picture = read_ppm(out) if os.path.exists(out) and os.path.getsize(out) > 0 else None
    return status, stdout, stderr, picture


def qfimg_ppm(source, *options):
    return decoded_by(lambda s, o: [QFIMG, "convert", "-q", "-f", "ppm", *options, s, o], source)


def c_library_ppm(source):
    def args(s, o):
        return ["sh", "-c", '"$0" "$1" > "$2"', PICTURE_TO_PPM, s, o]
    return decoded_by(args, source)


def qt_ppm(source):
    return decoded_by(lambda s, o: [QT_READ_IMAGE, s, o], source)


def true_colour_ximg(width, height, rgb):
    """A 24-bit XIMG file of chunky pixels, every scan line one literal
    run: rows rounded up to 16 pixels, the padding zero."""
    header = struct.pack(">8H", 1, 11, 24, 2, 254, 254, width, height) + b"XIMG" + struct.pack(">H", 0)
    row_bytes = (width + 15) // 16 * 16 * 3
    body = b""
    for y in range(height):
        row = rgb[y * width * 3:(y + 1) * width * 3].ljust(row_bytes, b"\0")
        for at in range(0, row_bytes, 255):
            part = row[at:at + 255]
            body += bytes([0x80, len(part)]) + part
    return header + body
