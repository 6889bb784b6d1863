# SPDX-License-Identifier: MIT
"""GEM Bitmap (IMG) pictures for Pillow: importing this module registers
the format "GEM", identified from the file's first bytes whatever its name.

    import qfimg.pillow
    from PIL import Image
    Image.open("in.img").save("out.png")

Images are "1" (bilevel), "P" (with the picture's palette) or "RGB", in the
file's own pixel grid (qfimg.pillow.SQUARE_PIXELS = True for square pixels),
with info["dpi"] its resolution; qfimg.pillow.COLOURS chooses the colours
of 2 to 4 planes without a palette, as qfimg.open's colours. A file that is not
GEM raises PIL.UnidentifiedImageError, one that is larger than
Image.MAX_IMAGE_PIXELS allows Image.DecompressionBombError (Pillow's own
check), other failures OSError, all with the reader's message. A file whose
data ends before its last row raises OSError("image file is truncated ...")
when it is loaded, unless ImageFile.LOAD_TRUNCATED_IMAGES is set: then its
missing rows are the background (white)."""
from PIL import Image, ImageFile, UnidentifiedImageError

import qfimg

FORMAT = "GEM"
# As qfimg.open's options of those names, for every image Pillow opens.
SQUARE_PIXELS = False
COLOURS = "gem"


def _accept(prefix):
    return qfimg.identify(prefix)


class GemImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "GEM Bitmap (IMG)"

    def _open(self):
        self._picture = _open_picture(self.fp.read())
        picture = self._picture
        self._size = picture.size
        self.mode = picture.mode
        if picture.mode == "P":
            self.palette = _palette(picture.palette)
        self.info["dpi"] = picture.info["dpi"]
        for key in ("variant", "shown", "palette_source", "warnings"):
            self.info["gem_" + key] = picture.info[key]
        self.tile = [(FORMAT, (0, 0) + picture.size, 0, (picture,))]


def _open_picture(data):
    # Pillow checks the size itself (MAX_IMAGE_PIXELS), after opening.
    try:
        return qfimg.open(data, max_pixels=0, square_pixels=SQUARE_PIXELS, colours=COLOURS)
    except qfimg.Error as e:
        if e.status == "not-gem":
            raise UnidentifiedImageError(str(e)) from e
        raise OSError(str(e)) from e


def _palette(colours):
    from PIL import ImagePalette

    return ImagePalette.raw("RGB", bytes(c for rgb in colours for c in rgb))


class GemDecoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def __init__(self, mode, picture):
        super().__init__(mode)
        self._picture = picture

    def decode(self, buffer):
        picture = self._picture
        try:
            pixels = picture.pixels
        except qfimg.Error as e:
            raise OSError(str(e)) from e
        if picture.ended_early is not None and not ImageFile.LOAD_TRUNCATED_IMAGES:
            raise OSError("image file is truncated (" + picture.info["warnings"][-1] + ")")
        # "1" pictures come as a byte a pixel, 0 black and 1 white.
        self.set_as_raw(pixels, "1;8" if picture.mode == "1" else picture.mode)
        return -1, 0


Image.register_open(FORMAT, GemImageFile, _accept)
Image.register_decoder(FORMAT, GemDecoder)
Image.register_extensions(FORMAT, [".img", ".ximg"])
Image.register_mime(FORMAT, "image/x-gem")
