# make run   builds and runs the cockpit
# make test  builds and runs every test
BUILD_DIR ?= build
CMAKE_FLAGS ?=

.PHONY: all deps build run test test-host test-page test-tools test-e2e clean

all: build

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DVELORAN_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j2

run: build
	scripts/run-dev $(BUILD_DIR)

test: build
	$(MAKE) --no-print-directory test-host test-page test-tools test-e2e

test-host:
	ctest --test-dir $(BUILD_DIR) --output-on-failure

test-page:
	npm run --silent test -w page

test-tools:
	npm run --silent test -w tools/dev-daemon
	npm run --silent test -w tools/dev-auth

test-e2e:
	VELORAN_BUILD_DIR=$(abspath $(BUILD_DIR)) scripts/with-test-env npm run --silent test -w tests/e2e

clean:
	rm -rf $(BUILD_DIR) page/build page/.svelte-kit
