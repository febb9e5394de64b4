# Front door. `make demo` and `make check` each do their own set-up, sized to
# the command (tools/install-deps.sh PROFILE).
PYTHON    := /usr/bin/python3
BUILD     := build
ASAN      := build-asan
FUZZ      := build-fuzz
# Seconds per fuzz target: `make fuzz`, and the short run of `make check`.
FUZZ_SECONDS       ?= 60
FUZZ_CHECK_SECONDS ?= 4
JOBS      := $(shell nproc)
# Simulator test workers (pytest-xdist): every test's device, state, images
# and loopback addresses are its own, so the tests run side by side.
SIM_JOBS  ?= $(JOBS)
CMAKE_GEN := -G Ninja
PREFIX    := /usr/local

# What the demo runs: the updater, the program that writes the package's
# checksum list, the key vault probe, the simulator's vfat stand-in and
# update-status for the live bar.
DEMO_TARGETS := updater cksum_list vault_probe devsim_vfat update-status

.PHONY: all deps deps-demo deps-bench configure build build-demo build-asan build-fuzz unit unit-asan \
	sim sim-asan fuzz fuzz-check check demo bench install clean matrix depcheck format format-check

all: build

deps:
	@sh tools/install-deps.sh check

deps-demo:
	@sh tools/install-deps.sh demo

deps-bench:
	@sh tools/install-deps.sh bench

# A build folder that exists keeps its build type: `make install
# BUILD=build-asan` (as the tests of the install do against the sanitized
# build) must not turn it into another build.
configure:
	@cmake -S . -B "$(BUILD)" $(CMAKE_GEN) \
	  $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DCMAKE_BUILD_TYPE=RelWithDebInfo) >/dev/null

build: deps
	@$(MAKE) --no-print-directory configure
	@cmake --build "$(BUILD)" -j $(JOBS)

build-demo: deps-demo
	@$(MAKE) --no-print-directory configure
	@cmake --build "$(BUILD)" -j $(JOBS) --target $(DEMO_TARGETS)

# Everything under AddressSanitizer and UndefinedBehaviorSanitizer: the unit
# tests, and the updater with every program the simulator tests take from the
# build folder, so that VESK_BUILD_DIR=build-asan runs them.
build-asan: deps
	@cmake -S . -B "$(ASAN)" $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON >/dev/null
	@cmake --build "$(ASAN)" -j $(JOBS)

unit: build
	@ctest --test-dir "$(BUILD)" -j $(JOBS) --output-on-failure

unit-asan: build-asan
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir "$(ASAN)" -j $(JOBS) --output-on-failure

# The fuzz targets need clang and a build folder of their own.
build-fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B "$(FUZZ)" $(CMAKE_GEN) -DVESK_FUZZ=ON -DCMAKE_BUILD_TYPE=None \
	  "-DCMAKE_C_FLAGS=-O1 -gline-tables-only" "-DCMAKE_CXX_FLAGS=-O1 -gline-tables-only" >/dev/null
	@cmake --build "$(FUZZ)" -j $(JOBS) --target fuzz_all

# Every corpus, then FUZZ_SECONDS of new inputs per target. The check run
# explores from a fixed seed, so what it finds is found again.
fuzz: build-fuzz
	@sh fuzz/run.sh "$(FUZZ)" $(FUZZ_SECONDS)

fuzz-check: build-fuzz
	@FUZZ_SEED=1 sh fuzz/run.sh "$(FUZZ)" $(FUZZ_CHECK_SECONDS)

# Tests of the real binary inside the device simulator (root for most of them).
sim: build
	@VESK_BUILD_DIR="$(CURDIR)/$(BUILD)" $(PYTHON) -m pytest -q -n $(SIM_JOBS) tests/sim

# The simulator tests against the sanitized build: any sanitizer report of a
# program run in a device fails the test and shows the report
# (tools/devsim/sanitizer.py, docs/SIMULATOR.md).
sim-asan: build-asan
	@VESK_BUILD_DIR="$(CURDIR)/$(ASAN)" $(PYTHON) -m pytest -q -n $(SIM_JOBS) tests/sim

# The file graph of the built objects: no cycle, every call down the layers.
depcheck: build
	@$(PYTHON) tools/depcheck.py "$(BUILD)"

# The C and C++ sources in the style of .clang-format: `format` rewrites
# them, `format-check` lists those that are not and fails.
format: deps
	@sh tools/format.sh

format-check: deps
	@sh tools/format.sh --check

check: format-check unit depcheck unit-asan fuzz-check sim sim-asan

# Every point of the kill and power-cut matrices (make check runs a slice).
matrix: build
	@VESK_FULL_MATRIX=1 VESK_BUILD_DIR="$(CURDIR)/$(BUILD)" $(PYTHON) -m pytest -q \
	  tests/sim/test_boot_kill_matrix.py tests/sim/test_boot_power_cut.py

demo: build-demo
	@VESK_BUILD_DIR="$(CURDIR)/$(BUILD)" $(PYTHON) tools/demo.py

bench: deps-bench
	@$(MAKE) --no-print-directory configure
	@cmake --build "$(BUILD)" -j $(JOBS)
	@"$(BUILD)/bench/vesk_bench"
	@$(PYTHON) bench/update_run.py "$(BUILD)"

# Both programs into $(PREFIX)/sbin, their manual pages into
# $(PREFIX)/share/man/man8, all below $(DESTDIR) when it is given.
install: deps-demo
	@$(MAKE) --no-print-directory configure
	@cmake --build "$(BUILD)" -j $(JOBS) --target updater update-status
	@DESTDIR="$(DESTDIR)" cmake --install "$(BUILD)" --prefix "$(PREFIX)"

clean:
	rm -rf "$(BUILD)" "$(ASAN)" "$(FUZZ)"
