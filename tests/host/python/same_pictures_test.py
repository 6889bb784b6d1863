# SPDX-License-Identifier: MIT
"""One table of pictures through every way in: qfimg (its PPM), the C
library (picture_to_ppm), the Python module, Pillow and the Qt plugin
(QImageReader, in square pixels as qfimg --square writes them): the same
pixels, size and resolution from each. The
encoder's samples and a true-colour file always; the shared corpus when
it is there."""
import glob
import os
import tempfile
import unittest

from PIL import Image, ImageFile

import pictures
import qfimg
import qfimg.pillow  # noqa: F401  (registers the format)


def table(work):
    files = [os.path.join(pictures.SAMPLES, name) for name in ("chart.img", "colours.img")]
    rgb = bytes((x * 37 + y * 11 + c * 91) % 256 for y in range(5) for x in range(21) for c in range(3))
    true_colour = os.path.join(work, "true-colour.img")
    with open(true_colour, "wb") as f:
        f.write(pictures.true_colour_ximg(21, 5, rgb))
    files.append(true_colour)
    files += sorted(glob.glob(os.path.join(pictures.CORPUS, "*.img")))
    files += sorted(glob.glob(os.path.join(pictures.CORPUS, "variants", "*.img")))
    return files


def python_rgb(path):
    with qfimg.open(path) as picture:
        pixels = picture.pixels
        if picture.mode == "RGB":
            return picture.size, picture.info["dpi"], pixels
        rgb = b"".join(bytes(picture.palette[i]) for i in pixels)
        return picture.size, picture.info["dpi"], rgb


def pillow_rgb(path):
    with Image.open(path) as im:
        return im.size, im.info["dpi"], im.convert("RGB").tobytes()


class SamePictures(unittest.TestCase):
    def test_every_way_in_gives_qfimgs_picture(self):
        ImageFile.LOAD_TRUNCATED_IMAGES = True  # an early end as the reader shows it, like the others
        with tempfile.TemporaryDirectory() as work:
            files = table(work)
            if not os.path.isdir(pictures.CORPUS):
                print("the shared corpus is not there: the built-in pictures only")
            for path in files:
                with self.subTest(picture=os.path.basename(path)):
                    self.check(path)
            self.assertGreaterEqual(len(files), 3)

    def check(self, path):
        status, _, stderr, reference = pictures.qfimg_ppm(path)
        self.assertEqual(status, 0, stderr)
        width, height, rgb = reference
        size, dpi, pixels = python_rgb(path)
        self.assertEqual(size, (width, height))
        self.assertEqual(pixels, rgb, "the Python module")
        self.assertEqual(pillow_rgb(path), (size, dpi, rgb), "Pillow")

        status, _, stderr, by_c = pictures.c_library_ppm(path)
        ended_early = "ends before its last line" in stderr
        self.assertEqual(status, 1 if ended_early else 0, stderr)
        self.assertEqual(by_c, reference, "the C library")

        status, _, stderr, square = pictures.qfimg_ppm(path, "--square")
        self.assertEqual(status, 0, stderr)
        with qfimg.open(path, square_pixels=True) as picture:
            square_dpi = picture.info["dpi"]
        status, stdout, stderr, by_qt = pictures.qt_ppm(path)
        self.assertEqual(status, 0, stderr)
        self.assertEqual(by_qt, square, "the Qt plugin")
        fmt, qt_width, qt_height, per_metre_x, per_metre_y, before_w, before_h = stdout.split()
        self.assertEqual((fmt, int(qt_width), int(qt_height)), ("gem",) + square[:2])
        self.assertEqual((int(before_w), int(before_h)), square[:2], "the size before reading")
        self.assertEqual((int(per_metre_x), int(per_metre_y)), tuple(round(d / 0.0254) for d in square_dpi))


if __name__ == "__main__":
    unittest.main()
