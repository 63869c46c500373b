# Thin wrapper over the CMake presets.
.PHONY: all build test sweep demo bench install clean

all: build

build:
	cmake --preset release
	cmake --build --preset release -j

test:
	cmake --preset test
	cmake --build --preset test -j
	ctest --preset test

# Only the fault sweep: every system call of a split and two joins failed in turn under strace.
sweep:
	cmake --preset test
	cmake --build --preset test -j
	ctest --test-dir build/test -L sweep -V

demo: build
	bash tools/demo.sh build/release/vorn

# Speed and memory against cat, split and a bare 4096-byte loop, on tmpfs.
bench: build
	bash bench/run.sh build/release/vorn build/release/bench/bare_copy

PREFIX ?= /usr/local
install: build
	cmake --install build/release --prefix $(PREFIX)

clean:
	rm -rf build
