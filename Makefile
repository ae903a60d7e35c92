# Tarvik Brenza: `make run` starts the program, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# A new build folder is generated for Ninja; one made before keeps the generator it was made with.
generator = $(if $(wildcard $(1)/CMakeCache.txt),,-G Ninja)
# The sanitizer build: only what its tests run (no benchmark programs).
SANITIZE_FLAGS = -DBRENZA_SANITIZE=ON -DBRENZA_BENCH=OFF

MAKEFLAGS += --no-print-directory

# The fuzz targets are built by clang in their own folder; FUZZ_SECONDS is each target's run.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
SANITIZE_FUZZ_SECONDS ?= 10

.PHONY: setup configure build run devhost test bench clean sanitize sanitize-build sanitize-cpp fuzz

setup:
	@tools/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) $(call generator,$(BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

# Everything: the program, the loopback host, the tests and the benchmarks.
build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only the program and what it runs.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target brenza
	@tools/run.sh $(BUILD)

devhost: configure
	@cmake --build $(BUILD) -j $(JOBS) --target brenza-devhost
	@$(BUILD)/brenza-devhost

test: build
	@tools/run-tests.sh $(BUILD)

bench:
	@bench/run.sh $(BUILD)

# Every test built with AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target briefly.
sanitize:
	@status=0; \
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="$(SANITIZE_FLAGS)" || status=1; \
	$(MAKE) fuzz FUZZ_SECONDS=$(SANITIZE_FUZZ_SECONDS) || status=1; \
	exit $$status

# The sanitizer build alone.
sanitize-build:
	@$(MAKE) build BUILD=build-asan CMAKE_FLAGS="$(SANITIZE_FLAGS)"

# Only the C++ tests of the sanitizer build (what the CI runs after `make test`).
sanitize-cpp: sanitize-build
	@tools/run-tests.sh build-asan --ctest-only

# Each libFuzzer target for FUZZ_SECONDS, from the seeds the build generates and the corpus kept so far.
fuzz:
	@tools/setup.sh --fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(call generator,$(FUZZ_BUILD)) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENZA_FUZZ=ON \
	  -DBRENZA_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz-targets
	@tools/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) build-asan $(FUZZ_BUILD)
