# The two commands of a fresh machine: `make demo` and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
STRICT_BUILD ?= build-strict
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build test unit asan strict format-check format demo bench fuzz fuzz-gate bootstrap clean deb

all: build

bootstrap:
	@scripts/bootstrap.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Every test: the formatting check, unit and end-to-end on the normal build, the optimised
# build with warnings as errors, then the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
test: bootstrap format-check build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory strict
	$(MAKE) --no-print-directory asan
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
		ctest --output-on-failure -j $(JOBS) -LE e2e

# Only the two programs it runs are built, so the editor is up within seconds.
demo: bootstrap $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target qeleditor qeltool
	$(BUILD)/qeltool sample demo --force
	cd demo && ../$(BUILD)/qeleditor

# The Debian package, from an optimised build of its own: build-deb/qeleditor_1.00-1_amd64.deb.
DEB_BUILD ?= build-deb
deb: bootstrap
	cmake -S . -B $(DEB_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_TESTS=OFF
	cmake --build $(DEB_BUILD) -j $(JOBS)
	cd $(DEB_BUILD) && cpack -G DEB
	@ls -l $(DEB_BUILD)/qeleditor_1.00-1_amd64.deb

bench:
	@scripts/bootstrap.sh --bench
	@if [ -x bench/run.sh ]; then bench/run.sh; else echo "none yet"; fi

# Every fuzz target at once, one core each: `make fuzz` for 300 s each with their goals,
# `make fuzz-gate` (part of `make test`) for 20 s each, so that no target can rot.
fuzz:
	@scripts/bootstrap.sh
	@FUZZ_BUILD_JOBS=$(JOBS) fuzz/run.sh

fuzz-gate:
	@FUZZ_BUILD_JOBS=$(JOBS) fuzz/run.sh --gate

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(DEB_BUILD) build-fuzz
