# SPDX-License-Identifier: MIT
"""The Python module and its Pillow plugin: the ways to open a picture
(a path, bytes, a file object; a name ending in .img, another one, none),
saving to PNG, and bad input through the module, Pillow and the Qt plugin:
a clear error, no crash."""
import io
import os
import shutil
import struct
import tempfile
import unittest
import warnings

from PIL import Image, ImageFile, UnidentifiedImageError

import pictures
import qfimg
import qfimg.pillow  # noqa: F401  (registers the format)

CHART = os.path.join(pictures.SAMPLES, "chart.img")
COLOURS = os.path.join(pictures.SAMPLES, "colours.img")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def header(planes=1, width=16, height=2, header_words=8):
    return struct.pack(">8H", 1, header_words, planes, 2, 254, 254, width, height)


class Module(unittest.TestCase):
    def test_facts_and_pixels(self):
        with qfimg.open(COLOURS) as picture:
            self.assertEqual((picture.size, picture.mode), ((320, 200), "P"))
            self.assertEqual(len(picture.palette), 16)
            self.assertEqual(picture.info["variant"], "plain")
            self.assertEqual(picture.info["palette_source"], "gem")
            self.assertIn("16 colours", picture.info["shown"])
            self.assertEqual(len(picture.pixels), 320 * 200)
        with qfimg.open(CHART) as picture:
            self.assertEqual((picture.size, picture.mode, picture.info["dpi"]), ((640, 400), "1", (100, 100)))
            self.assertEqual(picture.palette, [(0, 0, 0), (255, 255, 255)])
            self.assertEqual(set(picture.pixels), {0, 1})

    def test_colour_choices_and_square_pixels(self):
        given = [(f, 16 * f, 255 - f) for f in range(16)]
        for colours, source in (("gem", "gem"), ("module", "module"), (given, "given")):
            with self.subTest(colours=source), qfimg.open(COLOURS, colours=colours) as picture:
                self.assertEqual(picture.info["palette_source"], source)
                if source == "given":  # in the order of the module's pixel values
                    self.assertEqual(sorted(picture.palette), given)
        with self.assertRaises(ValueError):
            qfimg.open(COLOURS, colours="vga")
        tall = header() [:8] + struct.pack(">2H", 254, 508) + header()[12:]
        data = tall + b"\x80\x02\x00\x00" * 2
        with qfimg.open(data) as grid, qfimg.open(data, square_pixels=True) as square:
            self.assertEqual((grid.size, square.size), ((16, 2), (16, 4)))
            self.assertEqual((grid.info["dpi"], square.info["dpi"]), ((100, 50), (100, 100)))

    def test_a_path_bytes_and_a_file_object_give_the_same(self):
        with qfimg.open(CHART) as picture:
            expected = picture.pixels
        with open(CHART, "rb") as f:
            sources = [read(CHART), bytearray(read(CHART)), f]
            for source in sources:
                with self.subTest(source=type(source).__name__):
                    self.assertEqual(qfimg.open(source).pixels, expected)

    def test_refusals_name_why(self):
        cut = read(CHART)[:3000]
        cases = [
            ("text", b"a text file, not a picture" * 4, {}, "not-gem", "is not that of a GEM IMG file"),
            ("too large", read(CHART), {"max_pixels": 1000}, "too-large", "640 x 400"),
            ("shown in part", header(planes=5) + b"\x80\x02\x00\x00" * 10, {}, "shown-in-part", "planes 0 to 3"),
            ("missing file", "/nonexistent/x.img", {}, "cannot-read", "/nonexistent/x.img"),
            ("early end, strict", cut, {"strict": True}, "ended-early", "ends before its last line"),
        ]
        for name, source, options, status, words in cases:
            with self.subTest(name):
                with self.assertRaises(qfimg.Error) as caught:
                    qfimg.open(source, **options).pixels
                self.assertEqual(caught.exception.status, status)
                self.assertIn(words, str(caught.exception))

    def test_an_early_end_gives_background_rows_and_a_warning(self):
        picture = qfimg.open(read(CHART)[:3000])
        pixels = picture.pixels
        self.assertGreater(picture.ended_early, 0)
        self.assertIn("ends before its last line", picture.info["warnings"][-1])
        # The line it ends in may show what the file holds of it; the lines
        # after it are the background, white.
        self.assertEqual(set(pixels[(picture.ended_early + 1) * 640:]), {1})


class Pillow(unittest.TestCase):
    def test_identified_from_the_content_whatever_the_name(self):
        with tempfile.TemporaryDirectory() as work:
            for name in ("x.img", "x.IMG", "x.ximg", "no-extension", "x.png"):
                with self.subTest(name):
                    path = os.path.join(work, name)
                    shutil.copy(COLOURS, path)
                    with Image.open(path) as im:
                        self.assertEqual((im.format, im.mode, im.size), ("GEM", "P", (320, 200)))
            with open(COLOURS, "rb") as f, Image.open(f) as im:
                self.assertEqual(im.format, "GEM")
                self.assertEqual(len(im.getcolors()), 16)
            with Image.open(io.BytesIO(read(CHART))) as im:
                self.assertEqual((im.mode, im.info["dpi"]), ("1", (100, 100)))

    def test_saved_as_png(self):
        with tempfile.TemporaryDirectory() as work:
            for source in (CHART, COLOURS):
                with self.subTest(os.path.basename(source)):
                    out = os.path.join(work, "out.png")
                    Image.open(source).save(out)
                    with Image.open(out) as png, Image.open(source) as gem:
                        self.assertEqual(png.format, "PNG")
                        self.assertEqual(png.convert("RGB").tobytes(), gem.convert("RGB").tobytes())

    def test_bad_input_raises_pillows_exceptions_with_the_readers_message(self):
        longer_header = header(header_words=40) + b"\x80\x02\x00\x00"  # says 80 bytes, holds 20
        cases = [
            ("not a picture", b"a text file, not a picture" * 4, UnidentifiedImageError, "cannot identify"),
            ("header longer than the file", longer_header, UnidentifiedImageError, "longer than the file"),
            ("shown in part", header(planes=5) + b"\x80\x02\x00\x00" * 10, OSError, "planes 0 to 3"),
        ]
        for name, data, exception, words in cases:
            with self.subTest(name):
                with self.assertRaises(exception) as caught:
                    Image.open(io.BytesIO(data)).load()
                self.assertIn(words, str(caught.exception))

    def test_pillows_own_size_limit(self):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", Image.DecompressionBombWarning)
            saved = Image.MAX_IMAGE_PIXELS
            Image.MAX_IMAGE_PIXELS = 640 * 400 // 2 - 1
            try:
                with self.assertRaises(Image.DecompressionBombError):
                    Image.open(CHART)
            finally:
                Image.MAX_IMAGE_PIXELS = saved

    def test_an_early_end_is_a_truncated_image(self):
        cut = read(CHART)[:3000]
        with self.assertRaises(OSError) as caught:
            Image.open(io.BytesIO(cut)).load()
        self.assertIn("image file is truncated", str(caught.exception))
        self.assertIn("ends before its last line", str(caught.exception))
        ImageFile.LOAD_TRUNCATED_IMAGES = True
        try:
            with Image.open(io.BytesIO(cut)) as im:
                self.assertEqual(im.getpixel((0, 399)), 255)  # the background: white
        finally:
            ImageFile.LOAD_TRUNCATED_IMAGES = False


@unittest.skipUnless(pictures.QT_READ_IMAGE, "the Qt plugin is not built")
class QtBadInput(unittest.TestCase):
    def test_the_readers_warnings_are_said(self):
        # Eight planes without a palette: grey levels, with a warning.
        eight_planes = header(planes=8) + b"\x80\x02\x0f\xf0" * 16
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "grey.img")
            with open(path, "wb") as f:
                f.write(eight_planes)
            status, _, stderr, picture = pictures.qt_ppm(path)
        self.assertEqual(status, 0, stderr)
        self.assertEqual(picture[:2], (16, 2))
        self.assertIn("GEM picture: the file carries no palette", stderr)

    def test_refused_with_a_message(self):
        cases = [
            ("not a picture", b"a text file, not a picture" * 4, "Unsupported image format"),
            ("header longer than the file", header(header_words=40) + b"\x80\x02\x00\x00",
             "GEM picture: header of 40 words is longer than the file"),
            ("shown in part", header(planes=5) + b"\x80\x02\x00\x00" * 10, "GEM picture: 5 planes: the module shows planes 0 to 3"),
            ("empty", b"", "Unsupported image format"),
        ]
        with tempfile.TemporaryDirectory() as work:
            for name, data, words in cases:
                with self.subTest(name):
                    path = os.path.join(work, "bad.img")
                    with open(path, "wb") as f:
                        f.write(data)
                    status, _, stderr, picture = pictures.qt_ppm(path)
                    self.assertEqual(status, 1, stderr)
                    self.assertIsNone(picture)
                    self.assertIn(words, stderr)


if __name__ == "__main__":
    unittest.main()
