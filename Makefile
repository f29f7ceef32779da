# Thin wrapper over scripts/ and the CMake presets.
.PHONY: all deps build test demo asan-test format clean

all: build

deps:
	@bash scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default

test: build
	ctest --preset default

# Only what the demo runs (cmake/DemoTargets.cmake), no tests.
demo: deps
	cmake --preset default
	cmake --build --preset default --target demo-programs
	bash scripts/demo build/default $(if $(VERBOSE),--verbose)

asan-test: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
