#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The decoders' exact forms alone (preset plain, QF_PLAIN_FORMS): the whole
# test suite and the fuzz replays again, so that the block forms are held
# against the byte-by-byte rule as well as against the reference decoder.
set -euo pipefail
make test PRESET=plain
