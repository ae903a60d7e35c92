# Tarvik Brenza: `make run` starts the program, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: setup build run devhost test bench clean sanitize

setup:
	@tools/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@tools/run.sh $(BUILD)

devhost: build
	@$(BUILD)/brenza-devhost

test: build
	@tools/run-tests.sh $(BUILD)

bench:
	@bench/run.sh $(BUILD)

sanitize:
	@$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DBRENZA_SANITIZE=ON"

clean:
	rm -rf $(BUILD) build-asan dist
