# make run            builds and runs the cockpit
# make test           builds and runs every test
# make fuzz           fuzzes each target for FUZZ_SECONDS (clang, build-fuzz/)
BUILD_DIR ?= build
CMAKE_FLAGS ?=
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_RUNS ?= 2000

.PHONY: all deps build run test test-host test-page test-tools test-e2e test-fuzz fuzz fuzz-build clean

all: build

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DVELORAN_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j2

run: build
	scripts/run-dev $(BUILD_DIR)

test: build
	$(MAKE) --no-print-directory test-host test-page test-tools test-fuzz test-e2e

test-host:
	ctest --test-dir $(BUILD_DIR) --output-on-failure

test-page:
	npm run --silent test -w page

test-tools:
	npm run --silent test -w tools/dev-daemon
	npm run --silent test -w tools/dev-auth

test-e2e:
	VELORAN_BUILD_DIR=$(abspath $(BUILD_DIR)) scripts/with-test-env npm run --silent test -w tests/e2e

# The fuzz targets and the host libraries they reach, built by clang with
# libFuzzer, ASan and UBSan; line tables only, which is all a crash report
# needs and keeps the build short.
fuzz-build: deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DVELORAN_FUZZ=ON -DBUILD_TESTING=OFF \
	  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only"
	cmake --build $(FUZZ_DIR) --target fuzz_targets -j2

fuzz: fuzz-build
	fuzz/run $(FUZZ_DIR) explore $(FUZZ_SECONDS)

test-fuzz: fuzz-build
	fuzz/run $(FUZZ_DIR) check $(FUZZ_RUNS)

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR) page/build page/.svelte-kit
