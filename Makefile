# Tarvik Brenza: `make run` starts the program, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

MAKEFLAGS += --no-print-directory

.PHONY: setup configure build run devhost test bench clean sanitize

setup:
	@tools/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

# Everything: the program, the loopback host, the tests and the benchmarks.
build: configure
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

# Only the program and what it runs.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target brenza -- --no-print-directory
	@tools/run.sh $(BUILD)

devhost: configure
	@cmake --build $(BUILD) -j $(JOBS) --target brenza-devhost -- --no-print-directory
	@$(BUILD)/brenza-devhost

test: build
	@tools/run-tests.sh $(BUILD)

bench:
	@bench/run.sh $(BUILD)

sanitize:
	@$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DBRENZA_SANITIZE=ON"

clean:
	rm -rf $(BUILD) build-asan
