# The two commands of a fresh machine: `make demo` and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
STRICT_BUILD ?= build-strict
TSAN_BUILD ?= build-tsan
SCAN_BUILD ?= build-scan
JOBS ?= $(shell nproc)
# Jobs of one build's compile and of one build's tests; `make test` runs its phases side by
# side and gives each a share of JOBS.
BUILD_JOBS ?= $(JOBS)
TEST_JOBS ?= $(JOBS)
CMAKE_FLAGS ?=
# Every build keeps its objects in ccache (when installed) by compiler, flags and text:
# paths below the source folder are made relative, so that a checkout in another place
# finds the objects of the first that carry no folder of their own (no debugging data).
export CCACHE_BASEDIR := $(CURDIR)

.PHONY: all build test unit asan tsan scan strict format-check format demo bench fuzz fuzz-gate \
	bootstrap clean deb coverage soak gate-unit

all: build

bootstrap:
	@scripts/bootstrap.sh

# Configured every time: a source file added or removed since is then built or dropped
# (the globs are read when a build is configured).
build:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(BUILD_JOBS)

# Every test: the formatting check, unit and end-to-end on the normal build, the optimised
# build with warnings as errors, unit and end-to-end tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the commands that work with several jobs under
# ThreadSanitizer, the static analyser over the two programs and every fuzz target briefly.
# The six phases share nothing but the sources, so they run at once, each compiling with a
# third of the processors (six builds at once fill them, and six compilers of every
# processor would not fit the memory of a small machine) and running its tests with all of
# them; each phase's output is printed whole when it ends (make -O), and the first failure
# fails the run once the others are done.
GATE_PHASES = gate-unit strict asan tsan scan fuzz-gate
GATE_BUILD_JOBS ?= $(shell echo $$(( ($(JOBS) + 2) / 3 )))
test: bootstrap format-check
	@$(MAKE) --no-print-directory -k -O -j $(words $(GATE_PHASES)) $(GATE_PHASES) \
		BUILD_JOBS=$(GATE_BUILD_JOBS) TEST_JOBS=$(JOBS)

gate-unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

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
	cmake -S . -B $(STRICT_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_WERROR=ON >/dev/null
	cmake --build $(STRICT_BUILD) -j $(BUILD_JOBS)

asan:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE=ON -DQEL_WERROR=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(BUILD_JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(TEST_JOBS)

# dump, check and sample split a large file among several jobs: their walk's unit tests, the
# differential test of dump's lines and their end-to-end tests (files large enough for
# several jobs) under ThreadSanitizer; a race fails the test.
TSAN_TESTS = '^(WalkFile|Dump)\.|^e2e\.test_qeltool_(dump|check|sample)\.'
tsan:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_TSAN=ON >/dev/null
	cmake --build $(TSAN_BUILD) -j $(BUILD_JOBS) --target qeltool qeleditor qel_tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 exitcode=66" \
		ctest --output-on-failure -j $(TEST_JOBS) -R $(TSAN_TESTS)

# The static analyser over everything the two programs are built from, from scratch each
# time (it looks only at what it compiles, so not through ccache); any report fails. It
# compiles with clang and the warnings of every build as errors. The reports are kept in
# $(SCAN_BUILD)/reports.
SCAN = scan-build --use-c++=clang++ --status-bugs -o $(SCAN_BUILD)/reports
scan:
	$(SCAN) cmake -S . -B $(SCAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQEL_TESTS=OFF \
		-DQEL_WERROR=ON -DQEL_CCACHE=OFF >/dev/null
	cmake --build $(SCAN_BUILD) --target clean
	$(SCAN) cmake --build $(SCAN_BUILD) -j $(BUILD_JOBS) --target qeleditor qeltool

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
	@FUZZ_BUILD_JOBS=$(BUILD_JOBS) fuzz/run.sh

fuzz-gate:
	@FUZZ_BUILD_JOBS=$(BUILD_JOBS) fuzz/run.sh --gate

# Line and branch coverage of the unit and end-to-end tests: a build of its own with gcc's
# counters (not through ccache: a cached object would count nothing), every test of it run
# from zeroed counts, then the figures of each file of the programs, of each folder and in
# all. A failing test is told and fails the run after the figures.
COVERAGE_BUILD ?= build-coverage
coverage:
	@scripts/bootstrap.sh --coverage
	cmake -S . -B $(COVERAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQEL_COVERAGE=ON \
		-DQEL_CCACHE=OFF >/dev/null
	cmake --build $(COVERAGE_BUILD) -j $(BUILD_JOBS)
	find $(COVERAGE_BUILD) -name '*.gcda' -delete
	@rc=0; (cd $(COVERAGE_BUILD) && ctest --output-on-failure -j $(TEST_JOBS) -E '^bench\.') || rc=$$?; \
	scripts/coverage.py $(COVERAGE_BUILD) $(TEST_JOBS) || rc=$$?; exit $$rc

# The end-to-end tests SOAK_RUNS times in a row (default 20) while SOAK_BUSY busy workers
# (default one per processor) keep every processor busy; the first failing run stops it
# and its output is printed.
SOAK_RUNS ?= 20
SOAK_BUSY ?= $(shell nproc)
soak: build
	@scripts/bootstrap.sh --soak
	@scripts/soak.sh $(BUILD) $(SOAK_RUNS) $(SOAK_BUSY) $(TEST_JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(STRICT_BUILD) $(TSAN_BUILD) $(SCAN_BUILD) $(DEB_BUILD) $(DEMO_BUILD) \
		$(COVERAGE_BUILD) build-fuzz
