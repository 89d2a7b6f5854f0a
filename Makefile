# The two commands of the README: `make run` plays, `make test` runs every test.
JOBS    ?= $(shell nproc)
BUILD   ?= build
ARGS    ?=
CMAKE_FLAGS ?=

# The backend of a development run serves the source tree's documents, so an
# edit is served at once (a later --app or --config in ARGS replaces one).
SOURCE_APPS = --app brimple=assets/defaultConfig.json --app hello-zembralib=examples/hello-zembralib/assets/helloDefaults.json

.PHONY: deps configure build run devserver test test-main test-asan test-tsan bench chaos fuzz fuzz-build package clean

deps:
	@./scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Plays against the development backend, starting it for the game when none
# runs yet; builds only the game and the backend. The build's own lines go to
# stderr, so stdout carries only the game's JSON lines
# (make run ARGS="--headless --autoplay" | jq ...).
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target brimple brimple-devserver >&2
	@./scripts/run-with-devserver $(BUILD) $(ARGS)

# The development backend on 127.0.0.1:8080 (configuration, beacons, country,
# dashboard at http://127.0.0.1:8080/dashboard); Ctrl+C stops it.
# BRIMPLE_DEVSERVER_PORT moves it, as it moves `make run`; a --port in ARGS wins.
devserver: configure
	@cmake --build $(BUILD) -j $(JOBS) --target brimple-devserver
	@./scripts/in-foreground ./$(BUILD)/tools/devserver/brimple-devserver $${BRIMPLE_DEVSERVER_PORT:+--port "$$BRIMPLE_DEVSERVER_PORT"} $(SOURCE_APPS) $(ARGS)

# Unit and integration tests, then the engine and library tests under
# AddressSanitizer+UBSan and the task library under ThreadSanitizer. The
# ASan build uses clang: a third less compile time than gcc for the same
# programs, and a second compiler's view of the code.
test: test-main test-asan test-tsan

test-main: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	@# A build-asan folder configured with another compiler (gcc, before the
	@# ASan build moved to clang) starts again: CMake would drop its settings.
	@if [ -f build-asan/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++' build-asan/CMakeCache.txt; then \
	  echo "build-asan was configured with another compiler: starting it again with clang" >&2; rm -rf build-asan; fi
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRIMPLE_SANITIZE=address \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build build-asan -j $(JOBS) --target brimple_sanitizer_tests
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

test-tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRIMPLE_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target brimple_sanitizer_tests
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# Google Benchmark programs; each prints its own table.
bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target brimple_benches
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b --benchmark_min_time=0.2 || exit 1; done

# The long chaos run (tests/chaos): CHAOS_RUNS runs of each of
# CHAOS_INSTALLATIONS installations under faults, kills and outbox damage,
# then the store checked; once for each seed that once failed
# (CHAOS_FIXED_SEEDS), then for CHAOS_FRESH_SEEDS seeds drawn now, each
# printed, then the totals. BRIMPLE_CHAOS_SEED=N with the same settings
# replays a run; `make test` runs a short form, seeded by the commit.
CHAOS_RUNS ?= 30
CHAOS_INSTALLATIONS ?= 4
CHAOS_FIXED_SEEDS ?= 777 31337
CHAOS_FRESH_SEEDS ?= 5
chaos: configure
	@cmake --build $(BUILD) -j $(JOBS) --target chaos_tests brimple brimple-devserver
	BRIMPLE_CHAOS_RUNS=$(CHAOS_RUNS) BRIMPLE_CHAOS_INSTALLATIONS=$(CHAOS_INSTALLATIONS) BRIMPLE_CHAOS_DAMAGE=1 \
	  CHAOS_FRESH_SEEDS=$(CHAOS_FRESH_SEEDS) ./tests/chaos/run-seeds ./$(BUILD)/tests/chaos/chaos_tests $(CHAOS_FIXED_SEEDS)

# libFuzzer targets (clang, ASan+UBSan) in their own build folder; each
# runs FUZZ_SECONDS (fuzz/README.md).
FUZZ_SECONDS ?= 60
fuzz-build: deps
	@cmake -S . -B build-fuzz -G Ninja -DBRIMPLE_FUZZ=ON -DBRIMPLE_BUILD_BENCH=OFF \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build build-fuzz -j $(JOBS)

fuzz: fuzz-build
	@./fuzz/run-fuzzers build-fuzz $(FUZZ_SECONDS)

# The Debian packages brimple, brimple-devserver and zembralib-dev, in
# build-package/debs: a build of its own that holds only what they need,
# with the endpoints off unless CMAKE_FLAGS names the studio's
# (-DBRIMPLE_DEFAULT_CONFIG_URL=... and so on; kept until set again).
package: deps
	@cmake -S . -B build-package -G Ninja -DBRIMPLE_PACKAGING=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-package -j $(JOBS)
	@cmake --build build-package --target brimple_packages
	@ls -1 build-package/debs/*.deb

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz build-package
