# Thin wrapper over the CMake presets.
.PHONY: all build dev test lint tsan sweep demo bench format package install clean

all: build

build:
	cmake --preset release
	cmake --build --preset release -j

# Debug build with warnings as errors, and the tests without the sanitizers.
dev:
	cmake --preset dev
	cmake --build --preset dev -j
	ctest --preset dev

test:
	cmake --preset test
	cmake --build --preset test -j
	ctest --preset test

# The static checks: every source laid out as .clang-format says, clang-tidy (.clang-tidy) and
# cppcheck (tools/cppcheck-suppressions), on the compile database of a build of every source.
lint:
	cmake --preset lint
	tools/lint build/lint

# Every test that splits or joins, so runs the digest threads, under ThreadSanitizer: a build of
# its own, as it cannot share one with AddressSanitizer.
tsan:
	cmake --preset tsan
	cmake --build --preset tsan -j
	ctest --preset tsan

# Only the fault sweep: every system call of a split and two joins failed in turn under strace.
sweep:
	cmake --preset test
	cmake --build --preset test -j
	ctest --test-dir build/test -L sweep -V

demo: build
	bash tools/demo.sh build/release/vorn

# Speed and memory against cat, split and a bare 4096-byte loop, on tmpfs;
# as root also on an ext4 loop disk with direct I/O, against cat and sync,
# and on a slow stick (a throttled loop disk, ext4 and exFAT through FUSE)
# against the medium's limit and other copy tools. VORN_BENCH_QUICK=1 for a
# short try, VORN_BENCH_RUNS=N for the rounds, VORN_BENCH_TARGETS to pick.
bench:
	cmake --preset bench
	cmake --build --preset bench -j
	bash bench/run.sh build/bench/vorn build/bench/bench/bare_copy

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

# A Debian package of the program and its manual page: build/release/vorn_*.deb.
package: build
	cd build/release && cpack

PREFIX ?= /usr/local
install: build
	cmake --install build/release --prefix $(PREFIX)

clean:
	rm -rf build
