# The two commands of a fresh machine: `make demo` and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build test unit asan demo bench fuzz bootstrap clean

all: build

bootstrap:
	@scripts/bootstrap.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Every test: unit and end-to-end on the normal build, then the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
test: bootstrap build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory asan

asan:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE=ON -DQEL_WERROR=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) -LE e2e

demo: bootstrap build
	@if [ -x $(BUILD)/qeltool ]; then $(BUILD)/qeltool sample demo --force; else mkdir -p demo/player; fi
	cd demo && ../$(BUILD)/qeleditor

bench:
	@scripts/bootstrap.sh --bench
	@if [ -x bench/run.sh ]; then bench/run.sh; else echo "none yet"; fi

fuzz:
	@scripts/bootstrap.sh --fuzz
	@if [ -x fuzz/run.sh ]; then fuzz/run.sh; else echo "no fuzz targets yet"; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
