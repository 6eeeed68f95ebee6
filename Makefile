# make demo  - install missing packages, build, run examples/quickstart.py
# make test  - install missing packages, build, run the C++ and Python tests,
#              then the C++ tests again under ASan and UBSan
PYTHON      := /usr/bin/python3
BUILD       := build
BUILD_ASAN  := build-asan
BUILD_BENCH := build-bench
JOBS        ?= $(shell nproc)
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
export PYTHONPATH := $(CURDIR)/$(BUILD)/python
export CCACHE_DIR ?= $(HOME)/.cache/ccache

.PHONY: deps build test test-cpp test-python test-asan demo bench fuzz clean

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test-cpp: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --no-tests=ignore

test-python: build
	$(PYTHON) -m pytest -q -p no:cacheprovider tests/python

$(BUILD_ASAN)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD_ASAN) $(CMAKE_FLAGS) -DRERAZUDER_SANITIZE=ON -DRERAZUDER_PYTHON=OFF

test-asan: deps $(BUILD_ASAN)/build.ninja
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	ctest --test-dir $(BUILD_ASAN) -j $(JOBS) --output-on-failure --no-tests=ignore

test: test-cpp test-python test-asan

demo: build
	$(PYTHON) examples/quickstart.py

$(BUILD_BENCH)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD_BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release -DRERAZUDER_BENCH=ON -DRERAZUDER_PYTHON=OFF

bench: deps $(BUILD_BENCH)/build.ninja
	cmake --build $(BUILD_BENCH) -j $(JOBS) --target rerazuder_bench
	$(BUILD_BENCH)/bench/rerazuder_bench

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_BENCH)
