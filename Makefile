BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build build-app test run bench asan tsan fuzz clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300

# Only what the app needs: the executable, the desktop library it loads and
# the pages embedded in that library (not the tests, fuzz replays or benches).
APP_TARGETS = pebbbblers pebbbblers_desktop

build-app: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target $(APP_TARGETS)

run: build-app
	@"$(abspath $(BUILD_DIR))/pebbbblers"

bench: build
	@scripts/run-benchmarks.sh $(BUILD_DIR)

# Address and undefined-behaviour sanitizers, in a build folder of their own.
asan:
	@$(MAKE) test BUILD_DIR=build-asan BUILD_TYPE=Debug CMAKE_FLAGS=-DPEBBBBLERS_SANITIZE=ON

# ThreadSanitizer, likewise in a build folder of its own. Any report fails
# the test it came from; a deadlock report shows both stacks.
tsan:
	@TSAN_OPTIONS="$${TSAN_OPTIONS:-second_deadlock_stack=1}" $(MAKE) test BUILD_DIR=build-tsan BUILD_TYPE=Debug CMAKE_FLAGS=-DPEBBBBLERS_TSAN=ON

# libFuzzer targets (clang) for the decoders of outside input, each run for
# FUZZ_SECONDS (default 180); FUZZ_JOBS runs that many at once.
fuzz: deps
	@scripts/fuzz.sh

clean:
	@rm -rf $(BUILD_DIR) build-asan build-tsan build-fuzz
