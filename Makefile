# The two commands of a fresh machine: `make demo` and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
STRICT_BUILD ?= build-strict
TSAN_BUILD ?= build-tsan
SCAN_BUILD ?= build-scan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build test unit asan tsan scan strict format-check format demo bench fuzz fuzz-gate bootstrap clean deb

all: build

bootstrap:
	@scripts/bootstrap.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Every test: the formatting check, unit and end-to-end on the normal build, the optimised
# build with warnings as errors, unit and end-to-end tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the commands that work with several jobs under
# ThreadSanitizer, and the static analyser over the two programs.
test: bootstrap format-check build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory strict
	$(MAKE) --no-print-directory asan
	$(MAKE) --no-print-directory tsan
	$(MAKE) --no-print-directory scan
	$(MAKE) --no-print-directory fuzz-gate

# Every C++ file as .clang-format wants it (hand-aligned tables sit between
# clang-format off/on).
CXX_FILES = $(shell git ls-files '*.cpp' '*.h' 2>/dev/null || find screen data editor tools tests fuzz bench -name '*.cpp' -o -name '*.h')
format-check:
	@clang-format --dry-run --Werror $(CXX_FILES) && echo "format: $(words $(CXX_FILES)) files clean"

format:
	clang-format -i $(CXX_FILES)

# The optimised configuration with -Werror: optimisation finds warnings (format
# truncation among them) that the debug build does not.
strict:
	cmake -S . -B $(STRICT_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_WERROR=ON
	cmake --build $(STRICT_BUILD) -j $(JOBS)

asan:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE=ON -DQEL_WERROR=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

# dump, check and sample split a large file among several jobs: their walk's unit tests, the
# differential test of dump's lines and their end-to-end tests (files large enough for
# several jobs) under ThreadSanitizer; a race fails the test.
TSAN_TESTS = '^(WalkFile|Dump)\.|^e2e\.test_qeltool_(dump|check|sample)$$'
tsan:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target qeltool qeleditor qel_tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 exitcode=66" \
		ctest --output-on-failure -j $(JOBS) -R $(TSAN_TESTS)

# The static analyser over everything the two programs are built from, from scratch each
# time (it looks only at what it compiles); any report fails. The reports are kept in
# $(SCAN_BUILD)/reports.
scan:
	scan-build --status-bugs -o $(SCAN_BUILD)/reports cmake -S . -B $(SCAN_BUILD) -G Ninja \
		-DCMAKE_BUILD_TYPE=Debug -DQEL_TESTS=OFF >/dev/null
	cmake --build $(SCAN_BUILD) --target clean
	scan-build --status-bugs -o $(SCAN_BUILD)/reports cmake --build $(SCAN_BUILD) -j $(JOBS) \
		--target qeleditor qeltool

# Only the two programs it runs are built, in a build of their own without the tests, and
# only what that build needs is installed, so the editor is up within seconds.
DEMO_BUILD ?= build-demo
demo:
	@scripts/bootstrap.sh --demo
	cmake -S . -B $(DEMO_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_TESTS=OFF
	cmake --build $(DEMO_BUILD) -j $(JOBS) --target qeleditor qeltool
	$(DEMO_BUILD)/qeltool sample demo --force
	cd demo && ../$(DEMO_BUILD)/qeleditor

# The Debian package, from an optimised build of its own: build-deb/qeleditor_1.00-1_amd64.deb,
# checked by lintian where it is installed. DEB_MAINTAINER="Name <address>" sets its
# Maintainer field (by default DEBFULLNAME and DEBEMAIL, else git's user.name and user.email,
# else the project's own address: debian/maintainer.cmake).
DEB_BUILD ?= build-deb
DEB_MAINTAINER ?=
deb:
	@scripts/bootstrap.sh --deb
	cmake -S . -B $(DEB_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_TESTS=OFF \
		$(if $(DEB_MAINTAINER),"-DQEL_DEB_MAINTAINER=$(DEB_MAINTAINER)")
	cmake --build $(DEB_BUILD) -j $(JOBS)
	cd $(DEB_BUILD) && cpack -G DEB
	@ls -l $(DEB_BUILD)/qeleditor_1.00-1_amd64.deb
	@if command -v lintian >/dev/null; then lintian --fail-on error,warning $(DEB_BUILD)/qeleditor_1.00-1_amd64.deb && echo "lintian: no errors, no warnings"; \
	else echo "lintian is not installed: the package was not checked (apt-get install lintian)"; fi

bench:
	@scripts/bootstrap.sh --bench
	@if [ -x bench/run.sh ]; then bench/run.sh; else echo "none yet"; fi

# Every fuzz target at once, one core each: `make fuzz` for 300 s each with their goals,
# `make fuzz-gate` (part of `make test`) for 20 s each, so that no target can rot; each run
# is set against its goal scaled to its own length, and fails below a tenth of it.
fuzz:
	@scripts/bootstrap.sh
	@FUZZ_BUILD_JOBS=$(JOBS) fuzz/run.sh

fuzz-gate:
	@FUZZ_BUILD_JOBS=$(JOBS) fuzz/run.sh --gate

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(STRICT_BUILD) $(TSAN_BUILD) $(SCAN_BUILD) $(DEB_BUILD) $(DEMO_BUILD) build-fuzz
