# Human entry points: `make` builds, `make test` builds and runs every test,
# `make run` starts the converter on the bundled sample programs.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all configure test run clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: all
	cd examples && ../$(BUILD)/isoconv

clean:
	rm -rf $(BUILD)
