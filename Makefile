# Thin wrapper over the CMake presets.
.PHONY: all build dev test lint tsan sweep demo bench bench-full bench-build format package install clean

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

# The bench (bench/vorn_bench): speed and memory beside other copy tools, case by case: on tmpfs
# (also on two cores), and as root on an ext4 loop disk with direct I/O and on slow sticks
# (throttled loop disks, ext4 and exFAT through FUSE). `make bench` runs the quick set and prints
# its tables (256 MiB copies, under 10 minutes); `make bench-full` runs every case with all its
# rounds and tools, for bench/RESULTS.md. BENCH_ARGS adds options: --cases NAME,... picks cases
# (--list names them), --rounds N sets the rounds. VORN_BENCH_DISK (default /var/tmp) is the
# folder on a real disk for the loop devices' images.
bench: bench-build
	build/bench/bench/vorn_bench --quick $(BENCH_ARGS)

bench-full: bench-build
	build/bench/bench/vorn_bench --full $(BENCH_ARGS)

bench-build:
	cmake --preset bench
	cmake --build --preset bench -j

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
