#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Native build with warnings as errors, and the whole test suite.
set -euo pipefail
make test PRESET=ci
