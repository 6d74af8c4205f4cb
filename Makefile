# The two everyday commands: `make run` and `make test`. Each installs what it needs, only when
# missing: running needs the build's packages alone, testing adds the tests', and the benchmarks,
# the sanitizer build and fuzzing install theirs when asked for.
PRESET ?= release
JOBS ?= 2
# CI builds with warnings as errors.
CMAKE_FLAGS := $(if $(CI),-DTAMSEL_WERROR=ON,)
FUZZ_SECONDS ?= 60
# The dependency set `make test` installs; the sanitizer build adds clang.
TEST_DEPS ?= test

.PHONY: run build test bench test-sanitize fuzz format format-check clean

run:
	@scripts/install-deps run
	cmake --preset $(PRESET) $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS) --target t1_zoom
	./build/$(PRESET)/tools/text-export-spike/t1_zoom

# Everything that builds with what is installed (the tests where GoogleTest is).
build:
	@scripts/install-deps run
	cmake --preset $(PRESET) $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)

test:
	@scripts/install-deps $(TEST_DEPS)
	cmake --preset $(PRESET) $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)
	ctest --preset $(PRESET)

bench:
	@scripts/install-deps bench
	cmake --preset $(PRESET) $(CMAKE_FLAGS) -DTAMSEL_BENCHMARKS=ON >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)

test-sanitize:
	$(MAKE) test PRESET=asan-ubsan TEST_DEPS=sanitize

fuzz:
	@scripts/install-deps fuzz
	cmake --preset fuzz $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	scripts/run-fuzzers build/fuzz $(FUZZ_SECONDS)

# Every C++ file the tree tracks, as .clang-format has it.
CXX_FILES = git ls-files -z -- '*.cpp' '*.h' '*.c'

format-check:
	@$(CXX_FILES) | xargs -0 clang-format --dry-run -Werror

format:
	@$(CXX_FILES) | xargs -0 clang-format -i

clean:
	rm -rf build
