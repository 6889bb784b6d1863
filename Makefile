# SPDX-License-Identifier: MIT
# The two commands of the README, and a few conveniences around the presets.
PRESET ?= dev
JOBS ?= $(shell nproc)
# Every target installs the package groups (scripts/packages) that it needs
# itself, first thing, and says what it installed; DEP_GROUPS=... on the
# command line replaces a target's list. The cross preset needs the cross
# group on top.
CROSS_GROUP = $(if $(filter aarch64,$(PRESET)),cross)
install_groups = @bash scripts/install-deps.sh $(or $(DEP_GROUPS),$(1) $(CROSS_GROUP))
configure_and_build = cmake --preset $(PRESET) && cmake --build --preset $(PRESET) -j $(JOBS)

.PHONY: all deps build test demo bench fuzz-long coverage clean

all: build

# After the install it says what `make test` would still add, when anything.
deps:
	$(call install_groups,build)
	@later="$$(bash scripts/install-deps.sh --missing test)"; \
	  [ -z "$$later" ] || echo "install-deps: make test adds the test group: $$later"

build:
	$(call install_groups,build)
	$(configure_and_build)

# The tests, then why any were skipped, grouped by reason; ctest's status is
# the target's.
test:
	$(call install_groups,build test)
	$(configure_and_build)
	@bash scripts/run-tests.sh $(PRESET) $(JOBS)

# The sample pictures as PNG, converted by the built qfimg (into
# $(DEMO_BUILD)/demo). A build folder of its own without the tests, so that the
# demo needs only the build group and the preset's folder keeps its tests.
DEMO_BUILD ?= build/demo
demo:
	$(call install_groups,build)
	cmake --preset $(PRESET) -B $(DEMO_BUILD) -DQF_BUILD_TESTS=OFF
	cmake --build $(DEMO_BUILD) -j $(JOBS) --target qf_demo

# Benchmarks, in a Release build (BENCH_BUILD): the in-process decode bench,
# then the whole-process comparison with netpbm and FFmpeg (bench/README.md).
BENCH_BUILD ?= build/release
bench:
	$(call install_groups,build test bench)
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQF_BUILD_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target qf_decode_bench
	$(BENCH_BUILD)/bin/qf_decode_bench
	QF_BENCH_BUILD=$(BENCH_BUILD) bash bench/compare.sh

# Hours of fuzzing on every core, resumable: the run's corpus stays in
# build/fuzz-long and grows across runs (FUZZ_MINUTES each, 240 by default,
# five sixths of it for the host sequence; a larger time budget per input,
# so that tall pictures are read to the end).
# At the end what the run learned is merged into fuzz/corpus, to be committed.
FUZZ_MINUTES ?= 240
FUZZ_BUDGET_MS ?= 200
fuzz-long:
	$(call install_groups,build test fuzz)
	QF_FUZZ_WORK=$(CURDIR)/build/fuzz-long QF_FUZZ_RESUME=1 QF_FUZZ_MERGE=1 \
	QF_FUZZ_SECONDS=$$(( $(FUZZ_MINUTES) * 50 )) QF_FUZZ_QFIMG_SECONDS=$$(( $(FUZZ_MINUTES) * 10 )) \
	QF_FUZZ_WORKERS=$(JOBS) QF_FUZZ_BUDGET_MS=$(FUZZ_BUDGET_MS) bash .ci/steps/30-fuzz.sh

# Line and branch coverage of the module's sources (module/)
# from the test suite and the corpus replay: a Debug build with GCC's
# --coverage, gcovr's summary, the report in build/coverage/coverage.html.
COVERAGE_BUILD ?= build/coverage
coverage:
	$(call install_groups,build test coverage)
	cmake -S . -B $(COVERAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  "-DCMAKE_CXX_FLAGS=--coverage -fprofile-update=atomic" -DCMAKE_EXE_LINKER_FLAGS=--coverage \
	  -DCMAKE_SHARED_LINKER_FLAGS=--coverage
	cmake --build $(COVERAGE_BUILD) -j $(JOBS)
	find $(COVERAGE_BUILD) -name '*.gcda' -delete
	ctest --test-dir $(COVERAGE_BUILD) -j $(JOBS) --output-on-failure
	gcovr -r . --object-directory $(COVERAGE_BUILD) --filter 'module/' \
	  --exclude-throw-branches --exclude-unreachable-branches --print-summary \
	  --html-details $(COVERAGE_BUILD)/coverage.html

clean:
	rm -rf build
