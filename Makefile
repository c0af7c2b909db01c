# Set-up and everyday commands. `make run` and `make check` install what is missing first.
BUILD_DIR ?= build/release
ARGS ?=
JOBS ?= $(shell nproc)
# ARCH=arm64 or ARCH=s390x: configure, build, check and package for that
# Debian architecture instead, in build/cross-$(ARCH) (the preset cross-$(ARCH):
# cmake/toolchain/$(ARCH).cmake), the tests run under qemu-user. Taken from
# the command line only: an ARCH in the environment means something else.
ifneq ($(origin ARCH),command line)
ARCH :=
endif
ifneq ($(ARCH),)
BUILD_DIR := build/cross-$(ARCH)
PRESET := cross-$(ARCH)
DEPS_FLAGS := --cross $(ARCH)
else
PRESET := release
DEPS_FLAGS :=
endif

.PHONY: all deps configure build run check check-cross check-cross-all lint check-debug check-roots package \
        check-package bench fuzz clean

all: build

deps:
	@scripts/install-deps $(DEPS_FLAGS)

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then cmake --preset $(PRESET) -B $(BUILD_DIR); fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/tolvane $(ARGS)

check: build
	ctest --preset $(PRESET) --test-dir $(BUILD_DIR)

# Every test for ARCH under the emulator, the fuzz programs' seeds and edits
# of them included (tests fuzz:*); see cmake/toolchain/.
check-cross:
	@if [ -z "$(ARCH)" ]; then echo "check-cross: say ARCH=arm64 or ARCH=s390x" >&2; exit 2; fi
	$(MAKE) check ARCH=$(ARCH)

check-cross-all:
	$(MAKE) check-cross ARCH=arm64
	$(MAKE) check-cross ARCH=s390x

# The formatting, static-analysis and text gates (scripts/lint) over every
# source git lists, then their self-test: each committed sample of a broken
# rule (scripts/lint-samples/) refused for that rule.
lint: build
	@scripts/install-deps --lint
	JOBS=$(JOBS) scripts/lint $(BUILD_DIR)
	scripts/lint --self-test

check-debug: deps
	cmake --preset debug
	cmake --build build/debug -j $(JOBS)
	ctest --preset debug

# Whether rates/roots/cacert.pem is the newest ca-certificates of Debian 12
# (exit 1 when behind; tools/make-roots then remakes it). Needs the network.
check-roots:
	@tools/make-roots --check rates/roots/cacert.pem

# The Debian package of the build (release by default), left in $(BUILD_DIR).
package: build
	cd $(BUILD_DIR) && cpack
	@echo "package: $$(ls -t $(BUILD_DIR)/tolvane_*.deb | head -n 1)"

# Also builds the program again in $(BUILD_DIR)-again and compares the bytes.
check-package: package
	JOBS=$(JOBS) scripts/check-package $(BUILD_DIR)

bench: deps
	@scripts/install-deps --bench
	bench/run-all

# Every fuzz program for FUZZ_SECONDS each (fuzz/run-all), from the committed
# seeds; what they find goes under $(FUZZ_BUILD_DIR)/fuzz-work.
FUZZ_SECONDS ?= 60
FUZZ_BUILD_DIR ?= build/fuzz
fuzz: deps
	@scripts/install-deps --fuzz
	cmake --preset fuzz -B $(FUZZ_BUILD_DIR)
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target fuzzers
	FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run-all $(FUZZ_BUILD_DIR)

clean:
	rm -rf build
