# The two commands that are the whole set-up:
#   make run   install dependencies, configure, build and start the program
#   make test  install dependencies, configure, build and run every test
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 2)

.PHONY: run test deps configure build bench

run: build
	./$(BUILD_DIR)/lumvar-ftp-server

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --timeout 300 -j $(JOBS)

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Side-by-side benchmark against pure-ftpd (installed on first use).
bench: build
	./bench/run.sh $(BUILD_DIR) $(BENCH_ARGS)
