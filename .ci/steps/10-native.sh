#!/usr/bin/env bash
# Native build with warnings as errors, and the whole test suite.
set -euo pipefail
make test PRESET=ci
