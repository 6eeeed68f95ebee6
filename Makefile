# make demo  - install missing packages, build the module, run examples/quickstart.py
# make module - build the Python module alone (what `pip install .` runs)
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
# The sanitizer pass at -O1, the level the sanitizers are meant for: it
# compiles a quarter faster than -O2 and optimizes fewer faulty accesses away.
ASAN_OPT_FLAGS := -O1 -g1 -DNDEBUG
ASAN_CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
               "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$(ASAN_OPT_FLAGS)" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(ASAN_OPT_FLAGS)"
# The Python suite runs on this many processes (pytest-xdist).
PYTEST_JOBS ?= $(shell n=$$(nproc); [ $$n -gt 8 ] && n=8; echo $$n)
export PYTHONPATH := $(CURDIR)/$(BUILD)/python
export CCACHE_DIR ?= $(HOME)/.cache/ccache

.PHONY: deps fuzz-deps build module test test-cpp test-python test-asan demo bench ann-bench fuzz crash-loop clean

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# A test that hangs fails on its own after this many seconds and is named,
# instead of holding the run until the whole of CI's time is gone; the
# slowest test takes under 30 s under the sanitizers.
TEST_TIMEOUT ?= 900

# The fuzz compiler comes too: ctest checks that the fuzz harnesses still
# compile with it (a dozen seconds), which the ordinary build cannot show.
test-cpp: build fuzz-deps
	ctest --test-dir $(BUILD) -j $(JOBS) --timeout $(TEST_TIMEOUT) --output-on-failure --no-tests=ignore

# Development mode shows resource and memory warnings (PYTHONDEVMODE reaches
# the worker processes, which -X dev would not); a hung test dumps every
# thread's stack and fails. The ignored warnings are the workers' own: each
# leaves the standard input and output it was handed open at exit.
WORKER_STREAMS := ignore:unclosed file <_io.TextIOWrapper name=0 mode:ResourceWarning,ignore:unclosed file <_io.TextIOWrapper name=1 mode:ResourceWarning
test-python: build
	PYTHONDEVMODE=1 PYTHONWARNINGS="$(WORKER_STREAMS)" \
		$(PYTHON) -X dev -m pytest -q -p no:cacheprovider -n $(PYTEST_JOBS) -o faulthandler_timeout=300 tests/python

$(BUILD_ASAN)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD_ASAN) $(ASAN_CMAKE_FLAGS) -DRERAZUDER_SANITIZE=ON -DRERAZUDER_PYTHON=ON

# The binding's C++ tests join the pass, inside an embedded interpreter.
test-asan: deps $(BUILD_ASAN)/build.ninja
	cmake -S . -B $(BUILD_ASAN) $(ASAN_CMAKE_FLAGS) -DRERAZUDER_SANITIZE=ON -DRERAZUDER_PYTHON=ON
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	ctest --test-dir $(BUILD_ASAN) -j $(JOBS) --timeout $(TEST_TIMEOUT) --output-on-failure --no-tests=ignore

test: test-cpp test-python test-asan

# Only the libraries the module links, and the module with its stubs: no
# tests, no benches. `pip install .` builds through here too.
module: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target rerazuder_kit_py_stubs

demo: module
	$(PYTHON) examples/quickstart.py

$(BUILD_BENCH)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD_BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release -DRERAZUDER_BENCH=ON -DRERAZUDER_PYTHON=ON

# The benchmarks of the Python binding run against the module built here,
# in Release.
bench: deps $(BUILD_BENCH)/build.ninja
	cmake -S . -B $(BUILD_BENCH) -DRERAZUDER_PYTHON=ON
	cmake --build $(BUILD_BENCH) -j $(JOBS) --target rerazuder_bench rerazuder_kit_py
	$(BUILD_BENCH)/bench/rerazuder_bench
	@$(PYTHON) -c "import hnswlib" 2>/dev/null || { \
		SUDO=$$([ "$$(id -u)" -eq 0 ] || echo sudo); $$SUDO apt-get update -q && $$SUDO apt-get install -y -q python3-hnswlib; }
	@set -e; for script in bench/python/*.py; do \
		echo "bench: $$script"; PYTHONPATH=$(CURDIR)/$(BUILD_BENCH)/python $(PYTHON) $$script; \
	done

# Dense HNSW against hnswlib (the Debian package, installed here when
# missing and run by python3 as a yardstick only); not part of `make test`.
ann-bench: deps $(BUILD_BENCH)/build.ninja
	cmake --build $(BUILD_BENCH) -j $(JOBS) --target rerazuder_ann_bench
	@$(PYTHON) -c "import hnswlib" 2>/dev/null || { \
		SUDO=$$([ "$$(id -u)" -eq 0 ] || echo sudo); $$SUDO apt-get update -q && $$SUDO apt-get install -y -q python3-hnswlib; }
	mkdir -p $(BUILD_BENCH)/ann
	$(BUILD_BENCH)/bench/rerazuder_ann_bench $(BUILD_BENCH)/ann bench/ann_hnswlib.py $(PYTHON)

fuzz-deps:
	@scripts/install-fuzz-deps

# Debian's clang 16: clang 14 does not compile the engine's C++20. A build
# directory configured with another compiler loses its cache first: CMake
# keeps a cached compiler, and dropping the cache itself would also drop the
# options given here.
$(BUILD_FUZZ)/build.ninja: CMakeLists.txt Makefile | deps fuzz-deps
	@if [ -f $(BUILD_FUZZ)/CMakeCache.txt ] && \
	    ! grep -q '^CMAKE_CXX_COMPILER:.*clang++-16$$' $(BUILD_FUZZ)/CMakeCache.txt; then \
		rm -rf $(BUILD_FUZZ)/CMakeCache.txt $(BUILD_FUZZ)/CMakeFiles; \
	fi
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		"-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" \
		-DRERAZUDER_FUZZ=ON -DRERAZUDER_PYTHON=OFF

# binary under $(BUILD_FUZZ):seed directory:largest input in bytes
FUZZ_RUNS := \
	query/sql_parser_fuzz:query/tests/parser/fuzz/seeds:4096 \
	query/ipc_file_reader_fuzz:query/tests/arrow/fuzz/seeds:8192 \
	core/run_open_fuzz:core/tests/fuzz/run_open_seeds:8192 \
	core/catalog_file_fuzz:core/tests/fuzz/seeds/catalog_file:8192 \
	core/wal_segment_fuzz:core/tests/fuzz/seeds/wal_segment:8192 \
	core/wal_head_fuzz:core/tests/fuzz/seeds/wal_head:256 \
	core/idempotency_ledger_fuzz:core/tests/fuzz/seeds/idempotency_ledger:4096 \
	core/manifest_fuzz:core/tests/fuzz/seeds/manifest:4096 \
	core/lookup_shard_fuzz:core/tests/fuzz/seeds/lookup_shard:4096 \
	core/result_cache_record_fuzz:core/tests/fuzz/seeds/result_cache_record:4096 \
	core/global_index_keys_fuzz:core/tests/fuzz/seeds/global_index_keys:4096

# Runs each fuzz target for FUZZ_SECONDS, from its seeds and the corpus it
# grew before (kept under $(BUILD_FUZZ)/corpus); stops at the first failure.
# Not part of `make test`, which replays every target's seeds once.
fuzz: deps fuzz-deps $(BUILD_FUZZ)/build.ninja
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target $(foreach run,$(FUZZ_RUNS),$(notdir $(firstword $(subst :, ,$(run)))))
	@set -e; for run in $(FUZZ_RUNS); do \
		binary=$${run%%:*}; rest=$${run#*:}; seeds=$${rest%%:*}; max_len=$${rest#*:}; \
		corpus=$(BUILD_FUZZ)/corpus/$$(basename $$binary); mkdir -p $$corpus; \
		echo "fuzz: $$(basename $$binary) for $(FUZZ_SECONDS) s"; \
		$(BUILD_FUZZ)/$$binary -max_total_time=$(FUZZ_SECONDS) -max_len=$$max_len -print_final_stats=1 \
			$$corpus $$seeds; \
	done

CRASH_LOOP_KILLS ?= 1000
CRASH_LOOP_SEED  ?= 20261218

# Kills a database's writer CRASH_LOOP_KILLS times, checking the database
# after every kill, and prints how many kills it survived; not part of
# `make test`, which runs a short loop.
crash-loop: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target rerazuder_core_tests
	RERAZUDER_CRASH_LOOP_KILLS=$(CRASH_LOOP_KILLS) RERAZUDER_CRASH_LOOP_SEED=$(CRASH_LOOP_SEED) \
		$(BUILD)/core/rerazuder_core_tests --gtest_filter='CrashLoop.SeededKills*'
	RERAZUDER_CRASH_LOOP_KILLS=$(CRASH_LOOP_KILLS) RERAZUDER_CRASH_LOOP_SEED=$(CRASH_LOOP_SEED) \
		$(BUILD)/core/rerazuder_core_tests --gtest_filter='CommandLogCrashLoop.SeededKills*'

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_BENCH) $(BUILD_FUZZ)
