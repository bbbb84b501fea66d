# Front door: `make`, `make run`, `make test`. Each target runs the set-up
# script first; it is quick when everything is already present.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
# The tests that run code on several threads.
TSAN_TESTS ?= ^(Pool|ParallelSearch|ParallelCli|TrialResult|Batch|Animation|LibraryThreads|EngineEntry|FileErrors|NotRegularFiles|Recurse|FileReports)\.
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
PREFIX     ?= /usr/local
DESTDIR    ?=

.PHONY: all bootstrap build run test test-long test-asan test-tsan bench install uninstall deb format format-check clean

all: build

bootstrap:
	@scripts/bootstrap

$(BUILD)/build.ninja: | bootstrap
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)

build: bootstrap $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-sample $(BUILD)/tersify

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Also the tiers that take minutes (the benchmark files under -zopfli).
test-long: build
	cd $(BUILD) && TERSIFY_LONG_TESTS=1 ctest --output-on-failure -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
$(ASAN_BUILD)/build.ninja: | bootstrap
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERSIFY_SANITIZE=ON $(CMAKE_ARGS)

test-asan: bootstrap $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

# The concurrency tests under ThreadSanitizer (the program they run too).
$(TSAN_BUILD)/build.ninja: | bootstrap
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERSIFY_TSAN=ON $(CMAKE_ARGS)

test-tsan: bootstrap $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:exitcode=66 \
		ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# `make install PREFIX=/usr DESTDIR=/tmp/stage` works as an ordinary user.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Removes what the last `make install` from this build directory installed
# (give the same DESTDIR).
uninstall:
	DESTDIR="$(DESTDIR)" cmake -DMANIFEST="$(CURDIR)/$(BUILD)/install_manifest.txt" -P cmake/uninstall.cmake

# The Debian packages (tersify, libtersify0, libtersify-dev, python3-tersify) in the build directory.
deb: build
	scripts/make-deb $(BUILD) $(BUILD)

# Formats the sources in place with the project's .clang-format;
# format-check (run by CI) fails when a source is not formatted.
FORMAT_DIRS = api cli engine files import include reduce tests bench fuzz
format:
	find $(FORMAT_DIRS) \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 | xargs -0 clang-format -i

format-check: bootstrap
	find $(FORMAT_DIRS) \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 \
		| xargs -0 clang-format --dry-run -Werror

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
