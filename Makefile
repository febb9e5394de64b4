# Front door. `make demo` and `make check` each do their own set-up.
PYTHON    := /usr/bin/python3
BUILD     := build
ASAN      := build-asan
JOBS      := $(shell nproc)
CMAKE_GEN := -G Ninja

.PHONY: all deps build build-asan unit unit-asan sim check demo bench clean matrix

all: build

deps:
	@sh tools/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	@cmake -S . -B $(ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN) -j $(JOBS) --target unit_tests

unit: build
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

unit-asan: build-asan
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN) -j $(JOBS) --output-on-failure

# Tests of the real binary inside the device simulator (root for most of them).
sim: build
	@VESK_BUILD_DIR=$(CURDIR)/$(BUILD) $(PYTHON) -m pytest -q tests/sim

check: unit unit-asan sim

# Every point of the kill and power-cut matrices (make check runs a slice).
matrix: build
	@VESK_FULL_MATRIX=1 VESK_BUILD_DIR=$(CURDIR)/$(BUILD) $(PYTHON) -m pytest -q \
	  tests/sim/test_boot_kill_matrix.py tests/sim/test_boot_power_cut.py

demo: build
	@VESK_BUILD_DIR=$(CURDIR)/$(BUILD) $(PYTHON) tools/demo.py

bench: build
	@cmake --build $(BUILD) --target vesk_bench
	@$(BUILD)/bench/vesk_bench

clean:
	rm -rf $(BUILD) $(ASAN)
