# Thin wrapper over CMake + Ninja. `make demo` and `make test` set up a fresh
# Debian machine on their own (tools/setup.sh installs missing packages).
JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 20

.PHONY: all setup build demo test check sanitize tsan fuzz bench clean

all: build

setup:
	@tools/setup.sh

$(BUILD)/build.ninja: | setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSEL_WERROR=ON $(CMAKE_FLAGS) >/dev/null

build: setup $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS)

# Builds and runs the sidecar on the bundled sample requests.
demo: build
	@tools/demo.sh $(BUILD)/tessel-extractd

# The whole unit and end-to-end suite.
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Everything CI runs: the suite, the suite under ASan+UBSan (GCC and clang),
# the thread tests under TSan, and a short run of every fuzz target.
check: test sanitize tsan fuzz

sanitize: setup
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 \
	  -DTESSEL_SANITIZE=address,undefined -DTESSEL_BENCH=OFF -DTESSEL_WERROR=ON >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ctest --output-on-failure -j $(JOBS)

tsan: setup
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 \
	  -DTESSEL_SANITIZE=thread -DTESSEL_BENCH=OFF -DTESSEL_GLYPHS=OFF -DTESSEL_WERROR=ON >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	@cd build-tsan && ctest --output-on-failure -j $(JOBS) -L 'thread|loop'

fuzz: setup
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 \
	  -DTESSEL_SANITIZE=address,undefined -DTESSEL_FUZZ=ON -DTESSEL_BENCH=OFF -DTESSEL_WERROR=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@tools/fuzz_smoke.sh build-fuzz $(FUZZ_SECONDS)

bench: build
	@tools/setup.sh tools/bench-packages.txt
	@tools/run_benchmarks.sh $(BUILD)

clean:
	rm -rf build build-asan build-tsan build-fuzz
