# The two commands of the README, and a few conveniences around the presets.
PRESET ?= dev
JOBS ?= $(shell nproc)
# Package groups (scripts/packages) each target needs; DEP_GROUPS=... on the
# command line overrides them (e.g. "build test cross" for PRESET=aarch64).
build demo: DEP_GROUPS ?= build
test: DEP_GROUPS ?= build test
bench: DEP_GROUPS ?= build test bench

.PHONY: all deps build test demo bench clean

all: build

deps:
	@bash scripts/install-deps.sh $(DEP_GROUPS)

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET) -j $(JOBS)

# The sample pictures as PNG, converted by the built qfimg (into
# $(DEMO_BUILD)/demo). A build folder of its own without the tests, so that the
# demo needs only the build group and the preset's folder keeps its tests.
DEMO_BUILD ?= build/demo
demo: deps
	cmake --preset $(PRESET) -B $(DEMO_BUILD) -DQF_BUILD_TESTS=OFF
	cmake --build $(DEMO_BUILD) -j $(JOBS) --target qf_demo

# Benchmarks, in a Release build (BENCH_BUILD): the in-process decode bench,
# then the whole-process comparison with netpbm and FFmpeg (bench/README.md).
BENCH_BUILD ?= build/release
bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQF_BUILD_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target qf_decode_bench
	$(BENCH_BUILD)/bin/qf_decode_bench
	QF_BENCH_BUILD=$(BENCH_BUILD) bash bench/compare.sh

clean:
	rm -rf build
