# make run            builds and runs the cockpit
# make test           builds and runs every test
# make fuzz           fuzzes each target for FUZZ_SECONDS (clang, build-fuzz/)
# make test-sanitize  the host's tests and the window suite under ASan+UBSan,
#                     the threaded tests under TSan (build-asan/, build-tsan/)
# make package        release packages in dist/: deb, rpm, AppImage (+ .tar.gz),
#                     built in build-package/; DAEMON=/path/to/veloran-daemon
#                     puts that daemon in them instead of the development daemon
BUILD_DIR ?= build
CMAKE_FLAGS ?=
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_RUNS ?= 2000
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
PACKAGE_DIR ?= dist
DAEMON ?=

.PHONY: all deps build run test test-host test-page test-tools test-types test-e2e test-package test-fuzz fuzz fuzz-build test-sanitize test-asan test-tsan package clean

all: build

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DVELORAN_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j2

run: build
	scripts/run-dev $(BUILD_DIR)

test: build
	$(MAKE) --no-print-directory test-host test-page test-tools test-types test-fuzz test-e2e test-package test-sanitize

test-host:
	ctest --test-dir $(BUILD_DIR) --output-on-failure

test-page:
	npm run --silent test -w page

test-tools:
	npm run --silent test -w tools/dev-daemon
	npm run --silent test -w tools/dev-auth
	npm run --silent test -w tools/bridge-check

# Type checks: the page with svelte-check (and its import rules, which the
# README.md of each room in page/src/lib describes), the development tools and
# the end-to-end tests with tsc.
test-types:
	npm run --silent check -w page
	node page/scripts/check-imports.mjs
	npm run --silent typecheck -w tools/dev-daemon
	npm run --silent typecheck -w tools/dev-auth
	npm run --silent typecheck -w tools/bridge-check
	npx --no-install tsc -p tests/e2e --noEmit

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

# Sanitizer builds: ASan+UBSan of the host's test programs and of the
# cockpit itself, which then runs every end-to-end file that starts a window
# (deck-browser drives the page in Chromium, without the host); TSan of the
# test programs whose code runs on more than one thread. Light debug info
# keeps the builds short; a report from any process fails the run, also one
# from a process whose exit status no test reads (ASan's through the files of
# log_path; UBSan's, which GCC's runtime writes to standard error whatever
# log_path says, through each window's standard error, which the end-to-end
# tests check). The vptr check is off: JavaScriptCore, built without RTTI,
# calls the program's instrumented copies of inline libstdc++ functions on
# its own objects, which that check then reports as having no vptr.
SANITIZER_CMAKE = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1"
ASAN_FLAGS = -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined -fno-omit-frame-pointer
TSAN_FLAGS = -fsanitize=thread -fno-omit-frame-pointer
# The suites whose code runs on more than one thread.
TSAN_TESTS = ^(ChildProcess|DaemonSupervisor|WorkerPool|HttpClientTest|SignInEndpointTest|SignInHandoffTest|SignInPeer|JournalWriter)\.
ASAN_REPORTS = $(abspath $(ASAN_DIR))/reports
# Leaks are not checked: GCC 12's LeakSanitizer crashes scanning the
# thread-local storage of GIO's TLS threads.
ASAN_ENV = ASAN_OPTIONS=detect_leaks=0:log_path=$(ASAN_REPORTS)/asan \
  UBSAN_OPTIONS=print_stacktrace=1:log_path=$(ASAN_REPORTS)/ubsan

test-sanitize: test-asan test-tsan

test-asan: deps
	cmake -S . -B $(ASAN_DIR) $(SANITIZER_CMAKE) \
	  "-DCMAKE_C_FLAGS=$(ASAN_FLAGS)" "-DCMAKE_CXX_FLAGS=$(ASAN_FLAGS)" "-DCMAKE_EXE_LINKER_FLAGS=$(ASAN_FLAGS)"
	cmake --build $(ASAN_DIR) --target host_test_programs veloran-cockpit -j2
	rm -rf $(ASAN_REPORTS) && mkdir -p $(ASAN_REPORTS)
	$(ASAN_ENV) ctest --test-dir $(ASAN_DIR) --output-on-failure
	$(ASAN_ENV) VELORAN_BUILD_DIR=$(abspath $(ASAN_DIR)) scripts/with-test-env \
	  npm run --silent test -w tests/e2e -- --exclude deck-browser.test.ts --exclude 'node_modules/**'
	@if [ -n "$$(ls -A $(ASAN_REPORTS))" ]; then head -n 80 $(ASAN_REPORTS)/*; \
	  echo "sanitizer reports in $(ASAN_REPORTS)" >&2; exit 1; fi

test-tsan: deps
	cmake -S . -B $(TSAN_DIR) $(SANITIZER_CMAKE) \
	  "-DCMAKE_C_FLAGS=$(TSAN_FLAGS)" "-DCMAKE_CXX_FLAGS=$(TSAN_FLAGS)" "-DCMAKE_EXE_LINKER_FLAGS=$(TSAN_FLAGS)"
	cmake --build $(TSAN_DIR) --target host_tests worker_pool_tests http_client_tests sign_in_endpoint_tests journal_tests -j2
	TSAN_OPTIONS=suppressions=$(abspath fuzz/sanitizers/tsan.supp) \
	  ctest --test-dir $(TSAN_DIR) --output-on-failure -R '$(TSAN_TESTS)'

# Release packages (see packaging/make-packages); CMAKE_FLAGS reach each
# format's configure, e.g. the release update endpoint and key.
package: deps
	DAEMON="$(DAEMON)" packaging/make-packages $(PACKAGE_DIR) $(CMAKE_FLAGS)

# The AppImage runtime on its own (mounted, extracted, damaged files), then
# the release packages built into dist/, checked with the distributions'
# tools and started the ways a person starts them.
test-package: package
	packaging/appimage/test
	VELORAN_PACKAGE_TESTS=1 VELORAN_PACKAGES_REUSE=1 VELORAN_PACKAGE_DIR=$(abspath $(PACKAGE_DIR)) \
	  VELORAN_BUILD_DIR=$(abspath $(BUILD_DIR)) scripts/with-test-env \
	  npx --prefix tests/e2e vitest run --root tests/e2e packages.test.ts

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR) $(ASAN_DIR) $(TSAN_DIR) page/build page/.svelte-kit
	rm -rf $(PACKAGE_DIR) build-package build-next-release
