# Thin wrapper over the CMake presets.
.PHONY: all build test demo bench install clean

all: build

build:
	cmake --preset release
	cmake --build --preset release -j

test:
	cmake --preset test
	cmake --build --preset test -j
	ctest --preset test

demo: build
	bash tools/demo.sh build/release/vorn

# Speed and memory against cat, split and a bare 4096-byte loop, on tmpfs;
# as root also on an ext4 loop disk with direct I/O, against cat and sync.
# VORN_BENCH_QUICK=1 for a short try, VORN_BENCH_RUNS=N for the rounds.
bench: build
	bash bench/run.sh build/release/vorn build/release/bench/bare_copy

PREFIX ?= /usr/local
install: build
	cmake --install build/release --prefix $(PREFIX)

clean:
	rm -rf build
