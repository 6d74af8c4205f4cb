# The two everyday commands: `make run` and `make test`. Both install what is missing first.
PRESET ?= release
JOBS ?= 2
# CI builds with warnings as errors.
CMAKE_FLAGS := $(if $(CI),-DTAMSEL_WERROR=ON,)
FUZZ_SECONDS ?= 60

.PHONY: run test deps configure build bench test-sanitize fuzz clean

run: build
	./build/$(PRESET)/tools/text-export-spike/t1_zoom

test: build
	ctest --preset $(PRESET)

deps:
	@scripts/install-deps

configure: deps
	cmake --preset $(PRESET) $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

test-sanitize:
	$(MAKE) test PRESET=asan-ubsan

fuzz: deps
	cmake --preset fuzz $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	scripts/run-fuzzers build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build
