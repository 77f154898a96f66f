# The two commands of the README: `make run` and `make test`. Both install
# what is missing first (scripts/setup is quick when everything is there).
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The sanitized clang build with the fuzz targets, and the time `make fuzz`
# gives each target.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
# CI (CI=true) debugs nothing it builds: its plain build keeps line tables
# only as debug information, which compiles a quarter faster (see
# cmake/debug_info.cmake). The sanitized build does so everywhere.
PLAIN_CMAKE_ARGS ?= $(if $(filter true,$(CI)),-DSYNTRIA_LINE_TABLES_ONLY=ON)

.PHONY: setup configure build test test-sanitized build-sanitized fuzz run bench clean

setup:
	@scripts/setup

configure: setup
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(PLAIN_CMAKE_ARGS) >/dev/null; \
	fi

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600
	@$(MAKE) --no-print-directory test-sanitized

# The suite again under ASan+UBSan, and each fuzz target over its corpus.
test-sanitized: build-sanitized
	@scripts/run-sanitized-tests $(FUZZ_DIR) $(JOBS)

build-sanitized: setup
	@if [ ! -f $(FUZZ_DIR)/build.ninja ]; then \
	  cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSYNTRIA_FUZZ=ON \
	    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null; \
	fi
	@cmake --build $(FUZZ_DIR) -j $(JOBS)

fuzz: build-sanitized
	@scripts/run-fuzz $(FUZZ_DIR) $(FUZZ_SECONDS)

run: build
	@scripts/run-sample $(BUILD_DIR)/syntria

bench: build
	@scripts/run-benchmarks $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR)
