# make demo  - install missing packages, build, run examples/quickstart.py
# make test  - install missing packages, build, run the C++ and Python tests,
#              then the C++ tests again under ASan and UBSan
PYTHON      := /usr/bin/python3
BUILD       := build
BUILD_ASAN  := build-asan
BUILD_BENCH := build-bench
BUILD_FUZZ  := build-fuzz
FUZZ_SECONDS ?= 300
JOBS        ?= $(shell nproc)
# Line tables (-g1) are all that sanitizer and crash backtraces need; full
# debug info made the two builds and the compiler cache twenty times larger.
OPT_FLAGS   := -O2 -g1 -DNDEBUG
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
               "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$(OPT_FLAGS)" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(OPT_FLAGS)"
export PYTHONPATH := $(CURDIR)/$(BUILD)/python
export CCACHE_DIR ?= $(HOME)/.cache/ccache

.PHONY: deps build test test-cpp test-python test-asan demo bench ann-bench fuzz crash-loop clean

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

# Dense HNSW against hnswlib (the Debian package, installed here when
# missing and run by python3 as a yardstick only); not part of `make test`.
ann-bench: deps $(BUILD_BENCH)/build.ninja
	cmake --build $(BUILD_BENCH) -j $(JOBS) --target rerazuder_ann_bench
	@$(PYTHON) -c "import hnswlib" 2>/dev/null || { apt-get update && apt-get install -y python3-hnswlib; }
	mkdir -p $(BUILD_BENCH)/ann
	$(BUILD_BENCH)/bench/rerazuder_ann_bench $(BUILD_BENCH)/ann bench/ann_hnswlib.py $(PYTHON)

$(BUILD_FUZZ)/build.ninja: CMakeLists.txt | deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRERAZUDER_FUZZ=ON -DRERAZUDER_PYTHON=OFF

# Fuzzes the SQL tokenizer and parser, then the run opener and manifest
# reader, for FUZZ_SECONDS each; not part of `make test`.
fuzz: deps $(BUILD_FUZZ)/build.ninja
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target sql_parser_fuzz
	mkdir -p $(BUILD_FUZZ)/corpus
	$(BUILD_FUZZ)/sql_parser_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=4096 $(BUILD_FUZZ)/corpus query/tests/parser/fuzz/seeds
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target run_open_fuzz
	mkdir -p $(BUILD_FUZZ)/run_corpus
	$(BUILD_FUZZ)/core/run_open_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=8192 $(BUILD_FUZZ)/run_corpus core/tests/fuzz/run_open_seeds

CRASH_LOOP_KILLS ?= 1000
CRASH_LOOP_SEED  ?= 20261218

# Kills a database's writer CRASH_LOOP_KILLS times, checking the database
# after every kill, and prints how many kills it survived; not part of
# `make test`, which runs a short loop.
crash-loop: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target rerazuder_core_tests
	RERAZUDER_CRASH_LOOP_KILLS=$(CRASH_LOOP_KILLS) RERAZUDER_CRASH_LOOP_SEED=$(CRASH_LOOP_SEED) \
		$(BUILD)/core/rerazuder_core_tests --gtest_filter='CrashLoop.SeededKills*'

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_BENCH) $(BUILD_FUZZ)
