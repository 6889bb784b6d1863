# SPDX-License-Identifier: MIT
"""GEM Bitmap (IMG) pictures of every variant, through libqf_picture.

    import qfimg
    picture = qfimg.open("in.img")
    picture.size, picture.mode, picture.info      # (w, h), "1", "P" or "RGB", facts
    picture.pixels                                # bytes: an index a pixel ("1", "P") or RGB

`import qfimg.pillow` lets Pillow open GEM pictures (Image.open)."""
import ctypes
import os

from ._library import COLOURS, COLOURS_GIVEN, ROWS_INDEX, ROWS_RGB, ROW_FN, STATUS, lib
from ._library import Error as _Error
from ._library import Options as _Options

__all__ = ["Error", "Picture", "open", "identify", "library_version"]

DEFAULT_MAX_PIXELS = 256 << 20


class Error(Exception):
    """A picture that cannot be opened or read: `status` names why
    ("not-gem", "too-large", "ended-early", ...), the text is the reader's."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def _raise(error):
    raise Error(STATUS.get(error.status, "unknown"), error.message.decode("utf-8", "replace"))


def _text(raw):
    return raw.decode("utf-8", "replace") if raw is not None else None


def identify(head):
    """True when `head` (its first 16 bytes) begins like a GEM IMG picture."""
    head = bytes(head[:16])
    return bool(lib.qf_picture_identify(head, len(head)))


def library_version():
    return _text(lib.qf_picture_version())


class Picture:
    """An open picture: its facts at once, its pixels on first use."""

    def __init__(self, handle, strict=False):
        self._handle = handle
        self._strict = strict
        h = handle
        self.size = (lib.qf_picture_width(h), lib.qf_picture_height(h))
        self.palette = []
        for i in range(lib.qf_picture_palette_size(h)):
            rgb = (ctypes.c_uint8 * 3)()
            lib.qf_picture_palette_entry(h, i, ctypes.byref(rgb))
            self.palette.append(tuple(rgb))
        source = _text(lib.qf_picture_palette_source(h))
        self.mode = "RGB" if not self.palette else "1" if source == "black and white" else "P"
        self.info = {
            "dpi": (lib.qf_picture_dpi_x(h), lib.qf_picture_dpi_y(h)),
            "planes": lib.qf_picture_planes(h),
            "variant": _text(lib.qf_picture_variant(h)),
            "shown": _text(lib.qf_picture_shown(h)),
            "palette_source": source,
            "warnings": [_text(lib.qf_picture_warning(h, i)) for i in range(lib.qf_picture_warning_count(h))],
        }
        self._pixels = None
        self.ended_early = None  # the first missing row (0-based) when the data ended early

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()

    def close(self):
        if getattr(self, "_handle", None):
            lib.qf_picture_close(self._handle)
            self._handle = None

    @property
    def pixels(self):
        """The rows top to bottom: an index a pixel for "1" and "P" (into
        `palette`; "1" is 0 black, 1 white), red, green, blue for "RGB".
        A file whose data ends early gives its missing rows as background
        (white) and warns; with strict it raises Error("ended-early")."""
        if self._pixels is None:
            self._pixels = self._read()
        return self._pixels

    def _read(self):
        if not self._handle:
            raise ValueError("the picture is closed")
        rows = ROWS_RGB if self.mode == "RGB" else ROWS_INDEX
        row_bytes = lib.qf_picture_row_bytes(self._handle, rows)
        data = bytearray(row_bytes * self.size[1])
        buffer = (ctypes.c_uint8 * len(data)).from_buffer(data)

        def copy_row(_user, row, pixels):
            ctypes.memmove(ctypes.byref(buffer, row * row_bytes), pixels, row_bytes)
            return 1

        missing = ctypes.c_uint32()
        error = _Error()
        status = lib.qf_picture_read_rows(self._handle, rows, ROW_FN(copy_row), None, ctypes.byref(missing),
                                          ctypes.byref(error))
        if STATUS.get(status) == "ended-early" and not self._strict:
            self.ended_early = missing.value
            self.info["warnings"].append(_text(error.message))
        elif status != 0:
            _raise(error)
        del buffer
        return bytes(data)


def open(source, *, max_pixels=DEFAULT_MAX_PIXELS, strict=False, allow_partial=False, square_pixels=False,
         colours="gem", module=None):
    """Opens a picture from a path, from bytes or from a binary file object.
    max_pixels=0 takes any size; strict makes an early end of the data an
    error; allow_partial opens what only the module shows, in part;
    square_pixels stretches non-square pixels to square ones; colours are
    those of 2 to 4 planes without a palette: "gem" (GEM's own), "module"
    or a list of (red, green, blue); module names the libqf_img.so to use."""
    options = _Options()
    lib.qf_picture_options_init(ctypes.byref(options))
    options.max_pixels = max_pixels
    options.strict = int(strict)
    options.allow_partial = int(allow_partial)
    options.square_pixels = int(square_pixels)
    if isinstance(colours, str):
        if colours not in COLOURS:
            raise ValueError("colours must be " + ", ".join(COLOURS) + " or a list of (red, green, blue)")
        options.colours = COLOURS[colours]
    else:
        given = bytes(c for rgb in colours for c in rgb)
        options.colours, options.palette, options.palette_size = COLOURS_GIVEN, given, len(given) // 3
    options.module_path = os.fsencode(module) if module is not None else None
    error = _Error()
    if isinstance(source, (bytes, bytearray, memoryview)):
        data = bytes(source)
        handle = lib.qf_picture_open_memory(data, len(data), ctypes.byref(options), ctypes.byref(error))
    elif hasattr(source, "read"):
        data = source.read()
        handle = lib.qf_picture_open_memory(data, len(data), ctypes.byref(options), ctypes.byref(error))
    else:
        handle = lib.qf_picture_open_file(os.fsencode(source), ctypes.byref(options), ctypes.byref(error))
    if not handle:
        _raise(error)
    return Picture(handle, strict)
