# The two commands of the README, and a few conveniences around the presets.
PRESET ?= dev
JOBS ?= $(shell nproc)
DEP_GROUPS ?= core tools

.PHONY: all deps build test demo bench clean

all: build

deps:
	@bash scripts/install-deps.sh $(DEP_GROUPS)

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET) -j $(JOBS)

# The sample pictures as PNG, converted by the built qfimg (into build/$(PRESET)/demo).
demo: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS) --target qf_demo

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
