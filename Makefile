# Set-up and everyday commands. `make run` and `make check` install what is missing first.
BUILD_DIR ?= build/release
ARGS ?=
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run check check-debug bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then cmake --preset release; fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/tolvane $(ARGS)

check: build
	ctest --preset release

check-debug: deps
	cmake --preset debug
	cmake --build build/debug -j $(JOBS)
	ctest --preset debug

bench: deps
	@scripts/install-deps --bench
	bench/run-all

clean:
	rm -rf build
