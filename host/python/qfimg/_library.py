# SPDX-License-Identifier: MIT
"""The C calls of libqf_picture.so.1, through ctypes.

QFIMG_LIBRARY names another copy of the library (a build tree's)."""
import ctypes
import os


class Error(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int), ("message", ctypes.c_char * 512)]


class Options(ctypes.Structure):
    _fields_ = [
        ("max_pixels", ctypes.c_uint64),
        ("strict", ctypes.c_int),
        ("allow_partial", ctypes.c_int),
        ("module_path", ctypes.c_char_p),
        ("square_pixels", ctypes.c_int),
        ("colours", ctypes.c_int),
        ("palette", ctypes.c_char_p),
        ("palette_size", ctypes.c_size_t),
    ]


ROW_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint8))

# qf_picture_status, by name.
STATUS = {
    0: "ok",
    1: "cannot-read",
    2: "not-gem",
    3: "shown-in-part",
    4: "too-large",
    5: "module-failed",
    6: "ended-early",
    7: "read-failed",
    8: "stopped",
    9: "bad-argument",
    10: "no-memory",
}
ROWS_RGB, ROWS_INDEX = 0, 1
COLOURS = {"gem": 0, "module": 1}
COLOURS_GIVEN = 2

_P = ctypes.c_void_p
_SIGNATURES = {
    "qf_picture_options_init": (None, [ctypes.POINTER(Options)]),
    "qf_picture_open_file": (_P, [ctypes.c_char_p, ctypes.POINTER(Options), ctypes.POINTER(Error)]),
    "qf_picture_open_memory": (_P, [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(Options),
                                    ctypes.POINTER(Error)]),
    "qf_picture_close": (None, [_P]),
    "qf_picture_identify": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_size_t]),
    "qf_picture_width": (ctypes.c_uint32, [_P]),
    "qf_picture_height": (ctypes.c_uint32, [_P]),
    "qf_picture_dpi_x": (ctypes.c_uint32, [_P]),
    "qf_picture_dpi_y": (ctypes.c_uint32, [_P]),
    "qf_picture_planes": (ctypes.c_uint, [_P]),
    "qf_picture_variant": (ctypes.c_char_p, [_P]),
    "qf_picture_shown": (ctypes.c_char_p, [_P]),
    "qf_picture_palette_source": (ctypes.c_char_p, [_P]),
    "qf_picture_warning_count": (ctypes.c_size_t, [_P]),
    "qf_picture_warning": (ctypes.c_char_p, [_P, ctypes.c_size_t]),
    "qf_picture_palette_size": (ctypes.c_size_t, [_P]),
    "qf_picture_palette_entry": (ctypes.c_int, [_P, ctypes.c_size_t, ctypes.POINTER(ctypes.c_uint8 * 3)]),
    "qf_picture_row_bytes": (ctypes.c_size_t, [_P, ctypes.c_int]),
    "qf_picture_read_rows": (ctypes.c_int, [_P, ctypes.c_int, ROW_FN, _P, ctypes.POINTER(ctypes.c_uint32),
                                            ctypes.POINTER(Error)]),
    "qf_picture_read": (ctypes.c_int, [_P, ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t,
                                       ctypes.POINTER(Error)]),
    "qf_picture_version": (ctypes.c_char_p, []),
}


def _load():
    lib = ctypes.CDLL(os.environ.get("QFIMG_LIBRARY") or "libqf_picture.so.1")
    for name, (restype, argtypes) in _SIGNATURES.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


lib = _load()
