# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD_DIR ?= build
# ccache keys on paths relative to the checkout, so a fresh clone elsewhere (CI) reuses the
# objects a previous build of the same sources left in the cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=

.PHONY: setup configure build run test bench sanitize clean format install-desktop

setup:
	bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: configure
	@# A Q_OBJECT class added to an existing build tree is otherwise missed by AUTOMOC.
	rm -f $(BUILD_DIR)/src/*_autogen/timestamp
	cmake --build $(BUILD_DIR)

# Only the program and what it links: the tests and benchmarks are not needed to start it.
run: configure
	rm -f $(BUILD_DIR)/src/*_autogen/timestamp
	cmake --build $(BUILD_DIR) --target corvane
	$(BUILD_DIR)/src/corvane

test: build
	bash scripts/run_tests.sh $(BUILD_DIR)

bench: build
	bash scripts/run_bench.sh $(BUILD_DIR)

# Leak reports are off: libVLC, fontconfig and the process-wide log keep allocations until exit
# on purpose, and a leak report turns the program's exit code into 1. Undefined behaviour stops
# the test that caused it (by default UBSan only prints and the test still passes).
sanitize:
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 $(MAKE) test BUILD_DIR=build-asan BUILD_TYPE=Debug CMAKE_FLAGS=-DCORVANE_SANITIZE=ON

# The menu entry, "Open with" and the icon for the current user; the entry starts the program
# of this build folder.
install-desktop:
	BUILD_DIR=$(BUILD_DIR) bash scripts/install_desktop.sh

format:
	find src tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR)
