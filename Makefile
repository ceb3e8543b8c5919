# The two commands that are the whole set-up:
#   make run   install dependencies, configure, build and start the program
#   make test  install dependencies, configure, build and run every test
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 2)

# On macOS the program is the executable inside its application bundle, and
# Homebrew keeps ICU and OpenSSL outside the default search paths.
ifeq ($(shell uname -s),Darwin)
APP_NAME = Lumvar FTP Server
PROGRAM = $(APP_NAME).app/Contents/MacOS/$(APP_NAME)
PLATFORM_CMAKE_ARGS = -DCMAKE_PREFIX_PATH="$(shell brew --prefix icu4c);$(shell brew --prefix openssl@3);$(shell brew --prefix asio)"
else
PROGRAM = lumvar-ftp-server
PLATFORM_CMAKE_ARGS =
endif

.PHONY: run test deps configure build bench

# exec: the program replaces the shell that quoting its path (the bundle's
# has spaces) needs, so it is make's own child, as a launcher expects.
# Builds the program alone: the tests are `make test`'s.
run: configure
	cmake --build $(BUILD_DIR) --target lumvar-ftp-server -j $(JOBS)
	exec "./$(BUILD_DIR)/$(PROGRAM)"

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --timeout 300 -j $(JOBS)

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(PLATFORM_CMAKE_ARGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# ---------------------------------------------------------------- install and package
# The program alone, optimised, in a build folder of its own (no tests).
RELEASE_DIR ?= build-release
# The application bundle goes where a Mac keeps applications.
ifeq ($(shell uname -s),Darwin)
PREFIX ?= /Applications
else
PREFIX ?= /usr/local
endif
# sudo only where the prefix is not ours to write.
SUDO = $(shell [ "$$(id -u)" = 0 ] || [ -w "$(PREFIX)" ] || echo sudo)

.PHONY: release install uninstall package

release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMVAR_BUILD_TESTS=OFF $(PLATFORM_CMAKE_ARGS)
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# macOS: $(RELEASE_DIR)/Lumvar FTP Server.app, optimised and ad-hoc signed.
.PHONY: app
app:
ifeq ($(shell uname -s),Darwin)
	$(MAKE) release
	@echo "make app: $(RELEASE_DIR)/$(APP_NAME).app"
else
	@echo "make app: the application bundle is built on macOS only" >&2; exit 1
endif

# Linux: the program, its desktop entry and its icons under PREFIX.
# macOS: the bundle in PREFIX, signed again there (installing rewrites it).
install: release
	$(SUDO) cmake --install $(RELEASE_DIR) --prefix $(PREFIX)

# Removes what the last `make install` of this checkout put in place.
uninstall:
	@test -f $(RELEASE_DIR)/install_manifest.txt || \
	  { echo "make uninstall: nothing was installed from this checkout"; exit 1; }
	$(SUDO) sh -c 'while IFS= read -r f || [ -n "$$f" ]; do rm -f "$$f" && echo "removed $$f"; done' \
	  < $(RELEASE_DIR)/install_manifest.txt

# $(RELEASE_DIR)/lumvar-ftp-server_<version>_<arch>.deb
package: release
	./scripts/install-deps.sh --package
	cd $(RELEASE_DIR) && cpack -G DEB

# A brand-new Debian 12 root runs `make test`, `make run`, `make install`
# and the .deb (needs root; see the script).
.PHONY: check-fresh-machine
check-fresh-machine:
	./scripts/check-fresh-machine.sh

# Side-by-side benchmark against pure-ftpd (installed on first use).
bench: build
	./bench/run.sh $(BUILD_DIR) $(BENCH_ARGS)

# The window's frame time with a full activity list, a burst of 1,000
# events, and the idle CPU of the program, under a virtual X server.
# The program listens on port 2121, which must be free meanwhile.
.PHONY: bench-window
bench-window: configure
	cmake --build $(BUILD_DIR) --target window-bench -j $(JOBS)
	xvfb-run -a -s "-screen 0 1920x1080x24" ./$(BUILD_DIR)/bench/window-bench $(WINDOW_BENCH_ARGS)

# ---------------------------------------------------------------- the Mac toolchain
# Every target built by clang against libc++ (the standard library of macOS)
# with warnings as errors, against the Asio, {fmt}, GLFW, GoogleTest and
# ImGui releases a Mac gets from Homebrew today (../shared/third_party), with
# Debian's own copies hidden, and the whole suite run with TMPDIR behind a
# symbolic link as on a Mac. Needs root: see scripts/mac-toolchain.sh.
.PHONY: mactoolchain
mactoolchain: deps
	./scripts/install-deps.sh --mactoolchain
	./scripts/mac-toolchain.sh build-mactoolchain

# Fails on Linux-only system names outside the places that may use them.
.PHONY: check-linux-names
check-linux-names:
	python3 ./scripts/check-linux-names.py

# The file-name tests on a volume that ignores letter case, as a Mac's does:
# an ext4 image with case folding (needs root, and a kernel with Unicode
# support; see the script). Uses the tests of `make test`'s build.
.PHONY: casefold
casefold: build
	./scripts/casefold-run.sh $(BUILD_DIR)

# ---------------------------------------------------------------- sanitizers and fuzzing
# Headless builds of their own, -O1 so they stay quick on two cores.
SAN_CONFIGURE = cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMVAR_BUILD_WINDOW=OFF
SAN_COMMON = -O1 -g -fno-omit-frame-pointer
ASAN_FLAGS = $(SAN_COMMON) -fsanitize=address,undefined -fno-sanitize-recover=undefined
TSAN_FLAGS = $(SAN_COMMON) -fsanitize=thread
# The threaded programs: event channel and notifier, engine sessions, lifecycle.
TSAN_TARGETS = test_hooks test_ftp test_server test_app lumvar-test-server
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = fuzz_command_line fuzz_reply fuzz_path_resolver

.PHONY: asan tsan fuzz

# The whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer,
# but for one test that leaves the process no free descriptor: the sanitizer
# runtime needs one (a pipe) to check memory and then reports a false fault.
ASAN_SKIP = ^ControlProtocol\.AcceptErrorsDoNotEndTheListener$$
asan: deps
	$(SAN_CONFIGURE) -B build-asan -DCMAKE_CXX_FLAGS="$(ASAN_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure --timeout 900 -j $(JOBS) -E '$(ASAN_SKIP)'

# The threaded tests under ThreadSanitizer, picked by test program; tests of
# programs not built here show up as *_NOT_BUILT and are left out.
tsan: deps
	$(SAN_CONFIGURE) -B build-tsan -DCMAKE_CXX_FLAGS="$(TSAN_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
	cmake --build build-tsan --target $(TSAN_TARGETS) -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure --timeout 900 -j $(JOBS) -E '_NOT_BUILT$$'

# Each libFuzzer target for FUZZ_SECONDS on a copy of its seed corpus (new
# inputs stay in build-fuzz; a crash is written to build-fuzz/fuzz/crash-*).
fuzz: deps
	./scripts/install-deps.sh --fuzz
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMVAR_BUILD_WINDOW=OFF \
	  -DCMAKE_CXX_COMPILER=clang++
	cmake --build build-fuzz --target fuzz_targets -j $(JOBS)
	@set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p build-fuzz/corpus/$$t; \
	  cp -n tests/fuzz/corpus/$$t/* build-fuzz/corpus/$$t/ 2>/dev/null || true; \
	  echo "== $$t ($(FUZZ_SECONDS) s)"; \
	  rc=0; (cd build-fuzz/fuzz && ./$$t -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -timeout=10 \
	    -rss_limit_mb=2048 -print_final_stats=1 ../corpus/$$t) >build-fuzz/$$t.log 2>&1 || rc=$$?; \
	  grep -E '(DONE|stat::number_of_executed_units|stat::peak_rss_mb|ERROR|SUMMARY|Test unit written)' build-fuzz/$$t.log || true; \
	  if [ $$rc -ne 0 ]; then echo "$$t failed; see build-fuzz/$$t.log"; exit $$rc; fi; \
	done
