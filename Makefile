# The two commands of the README, and a few conveniences around the presets.
PRESET ?= dev
JOBS ?= $(shell nproc)
DEP_GROUPS ?= core tools

.PHONY: all deps build test demo clean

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

clean:
	rm -rf build
