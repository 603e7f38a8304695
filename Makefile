# Entry points: `make demo` runs the demo, `make test` builds and runs every
# test. Both install what they need first (scripts/install-deps.sh): the demo
# only the build's packages, the tests everything.

PYTHON ?= python3
BUILD ?= build
PY := $(shell $(PYTHON) -c 'import sys; print(sys.executable)')
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
RUN := PYTHONPATH=$(CURDIR)/$(BUILD):$(CURDIR)/python

.PHONY: all deps build check-layers test test-cpp test-python typecheck test-asan test-tsan soak demo bench bench-python bench-compare fuzz install docs dist wheels clean

all: build

deps:
	@PYTHON=$(PY) ./scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DPython_EXECUTABLE=$(PY) -DTOVRALIB_WERROR=ON \
	  -DTOVRALIB_TESTS=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: check-layers build typecheck
	./scripts/in-netns.sh $(MAKE) --no-print-directory test-cpp test-python

# The stubs against the built module with mypy's stubtest (the package goes first: the native
# module takes its exception classes from it), then the documentation's examples, the demo and
# the scripts under mypy --strict. The module's stubs are the stub-only package
# python/_tovralib-stubs, which type checkers find only in site-packages: in the source tree a
# link named _tovralib.pyi in $(BUILD)/typing stands for it.
TYPING_DIR := $(CURDIR)/$(BUILD)/typing
MYPY_RUN := $(RUN) MYPYPATH=$(TYPING_DIR):$(CURDIR)/python
typecheck: build
	@mkdir -p $(TYPING_DIR) && ln -sf $(CURDIR)/python/_tovralib-stubs/__init__.pyi $(TYPING_DIR)/_tovralib.pyi
	$(MYPY_RUN) $(PY) -c 'import sys, tovralib; from mypy.stubtest import main; \
	  sys.argv[1:] = ["_tovralib", "tovralib.aio"]; sys.exit(main())'
	$(MYPY_RUN) $(PY) -m mypy --strict --cache-dir $(BUILD)/mypy-cache docs/examples scripts/demo.py \
	  python/tovralib/server python/tovralib/pytest_plugin.py

# Fails when a file includes a header of a layer above its own, or on an
# include cycle.
check-layers:
	@$(PY) scripts/check-layers.py

test-cpp:
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

test-python:
	$(RUN) $(PY) -m pytest -q tests/python

# The C++ tests under AddressSanitizer, UBSan and LeakSanitizer, in their own
# build directory. The mock server they start is a plain interpreter, which
# loads the extension module of the plain build.
ASAN_BUILD := $(BUILD)-asan
test-asan: build
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DPython_EXECUTABLE=$(PY) -DTOVRALIB_WERROR=ON \
	  -DTOVRALIB_ASAN=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && TOVRALIB_MOCK_PYTHONPATH=$(CURDIR)/$(BUILD):$(CURDIR)/python \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(CURDIR)/scripts/in-netns.sh ctest -j $(JOBS) --output-on-failure

# The tests of the threads, dispatcher, request engine and server client
# under ThreadSanitizer, in their own build directory (the mock server they
# start loads the plain build's extension module).
TSAN_BUILD := $(BUILD)-tsan
TSAN_TESTS ?= ThreadTest|LockTest|DispatcherTest|TCPClientTest|DiscoveryTest|Dsx
test-tsan: build
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DPython_EXECUTABLE=$(PY) -DTOVRALIB_WERROR=ON \
	  -DTOVRALIB_TSAN=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target tovralib_tests
	cd $(TSAN_BUILD) && TOVRALIB_MOCK_PYTHONPATH=$(CURDIR)/$(BUILD):$(CURDIR)/python \
	  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  $(CURDIR)/scripts/in-netns.sh ctest -j $(JOBS) --output-on-failure -R '$(TSAN_TESTS)'

# A soak of the script Client, not part of `make test`: rounds of concurrent calls (cancels,
# interrupts, reconnects, threads, asyncio tasks) against the mock server and the local server
# for SOAK_TIME seconds, checking that every call ends exactly once and that memory stays flat
# (scripts/soak.py).
SOAK_TIME ?= 60
soak: build
	./scripts/in-netns.sh env $(RUN) $(PY) scripts/soak.py --time $(SOAK_TIME)

# The demo needs the extension module alone: the same build directory, configured without the
# tests (make build turns them on again; the objects they share are not rebuilt), and only the
# module built.
demo:
	@PYTHON=$(PY) ./scripts/install-deps.sh demo
	@cmake -S . -B $(BUILD) -G Ninja -DPython_EXECUTABLE=$(PY) -DTOVRALIB_WERROR=ON \
	  -DTOVRALIB_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target _tovralib
	@$(RUN) $(PY) scripts/demo.py

bench: deps
	@cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=$(PY) \
	  -DTOVRALIB_TESTS=OFF -DTOVRALIB_BENCH=ON >/dev/null
	@cmake --build $(BUILD)-bench -j $(JOBS)
	@for b in $(BUILD)-bench/bench/*_bench; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done; true

# Builds the libFuzzer targets with clang. Each runs over its committed seeds
# plus what earlier runs found (new inputs go to the build tree, the committed
# seeds are only read): the value readers for FUZZ_TIME seconds, the others
# for FUZZ_TIME_OTHERS.
FUZZ_TIME ?= 60
FUZZ_TIME_OTHERS ?= 20
FUZZERS := unflatten flat_objects text inflate packet xml utf8 json discovery
fuzz: deps
	@cmake -S . -B $(BUILD)-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPython_EXECUTABLE=$(PY) \
	  -DTOVRALIB_TESTS=OFF -DTOVRALIB_FUZZ=ON >/dev/null
	@cmake --build $(BUILD)-fuzz -j $(JOBS) $(FUZZERS:%=--target %_fuzz) >/dev/null
	@set -e; for f in $(FUZZERS); do \
	  mkdir -p $(BUILD)-fuzz/corpus/$$f tests/fuzz/corpus/$$f; \
	  t=$(FUZZ_TIME_OTHERS); [ $$f = unflatten ] && t=$(FUZZ_TIME); \
	  echo "== $$f ($$t s)"; \
	  log=$(BUILD)-fuzz/$$f.log; \
	  if $(BUILD)-fuzz/tests/fuzz/$${f}_fuzz -max_total_time=$$t -print_final_stats=1 \
	      -artifact_prefix=$(BUILD)-fuzz/ $(BUILD)-fuzz/corpus/$$f tests/fuzz/corpus/$$f >$$log 2>&1; \
	  then grep -E "^stat::number_of_executed_units" $$log; \
	  else tail -40 $$log; exit 1; fi; \
	done

# Decimal against the standard library's decimal, the JSON types against
# json.dumps and ijson's yajl2_c backend, the XML functions against lxml, the
# cost of an interpreter timeout, and the Client against a socket floor,
# redis-py and msgpack, in one run.
bench-python: build
	$(RUN) $(PY) bench/decimal_py_bench.py
	$(RUN) $(PY) bench/json_py_bench.py
	$(RUN) $(PY) bench/regex_py_bench.py
	$(RUN) $(PY) bench/xml_py_bench.py
	$(RUN) $(PY) bench/client_py_bench.py
	$(RUN) $(PY) bench/timeout_py_bench.py

# Every side-by-side comparison (bench/compare.py lists them) in one run: one
# table of time ratios, also written as CSV for the documentation's chart.
bench-compare: build
	@cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=$(PY) \
	  -DTOVRALIB_TESTS=OFF -DTOVRALIB_BENCH=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-bench -j $(JOBS) --target rpc_bench
	$(RUN) TOVRALIB_RPC_BENCH=$(CURDIR)/$(BUILD)-bench/bench/rpc_bench \
	  $(PY) bench/compare.py --csv $(BUILD)/bench-compare.csv

install: deps
	$(PY) -m pip install .

# The HTML documentation in $(BUILD)/docs; any Sphinx warning fails the build.
docs: build
	$(RUN) $(PY) -m sphinx -E -W --keep-going -q -b html docs $(BUILD)/docs
	@echo "documentation: $(BUILD)/docs/index.html"

# The wheel (pip wheel .) and the source distribution in $(DIST); then the wheel is installed
# in a fresh virtual environment, which must import the package, the native module, the asyncio
# client and find the type information (the stub-only package _tovralib-stubs, the package's
# py.typed; mypy --strict on a script in that environment, tests/python/test_typing_installed.py);
# and the source distribution must hold what a build needs.
DIST ?= $(BUILD)-dist
dist: deps
	rm -rf $(DIST)/*.whl $(DIST)/*.tar.gz $(DIST)/venv
	CMAKE_ARGS="$(CMAKE_FLAGS)" CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PY) -m pip wheel --no-deps --no-build-isolation \
	  -Cbuild-dir=$(DIST)/build -w $(DIST) .
	$(PY) -m build --sdist --no-isolation --outdir $(DIST) .
	$(PY) -m venv $(DIST)/venv
	$(DIST)/venv/bin/python -m pip install -q --no-index --no-deps $(DIST)/tovralib-*.whl
	cd $(DIST) && venv/bin/python -c 'import os, sysconfig, tovralib, _tovralib, tovralib.aio, tovralib.testing; \
	  site = sysconfig.get_paths()["platlib"]; \
	  assert os.path.exists(os.path.join(site, "_tovralib-stubs", "__init__.pyi")); \
	  assert not os.path.exists(os.path.join(site, "_tovralib.pyi")); \
	  assert os.path.exists(os.path.join(os.path.dirname(tovralib.__file__), "py.typed")); \
	  print("wheel imports:", tovralib.__file__, tovralib.Decimal("1.10") * 3)'
	TOVRALIB_TYPING_VENV=$(CURDIR)/$(DIST)/venv $(PY) -m pytest -q --noconftest -p no:cacheprovider \
	  tests/python/test_typing_installed.py
	$(PY) -c 'import sys, tarfile; names = tarfile.open(sys.argv[1]).getnames(); \
	  need = ["pyproject.toml", "CMakeLists.txt", "python/_tovralib-stubs/__init__.pyi", \
	          "python/tovralib/aio.py", "src/_tovralib/module.cpp", "include/nupr/init.h"]; \
	  missing = [n for n in need if not any(x.endswith("/" + n) for x in names)]; \
	  assert not missing, missing; print("sdist holds", len(names), "files")' $(DIST)/tovralib-*.tar.gz

# One wheel per CPython of WHEEL_PYTHONS that installs on any Linux of the manylinux tag this
# machine allows, with the shared libraries it needs and their licences inside, in
# $(WHEELS)/dist with the source distribution (scripts/build-wheels.sh): each is repaired with
# auditwheel, checked (scripts/check-wheel.py), installed with pip --no-index in a fresh virtual
# environment and smoke-tested (scripts/wheel-smoke.py) with and without the system's copies of
# those libraries; the source distribution builds a wheel in an isolated pip wheel. The Pythons
# are built one after the other; not part of `make test`.
WHEELS ?= $(BUILD)/wheels
WHEEL_PYTHONS ?= 3.10 3.11 3.12 3.13
wheels: deps
	PYTHON=$(PY) JOBS=$(JOBS) WHEEL_PYTHONS="$(WHEEL_PYTHONS)" ./scripts/build-wheels.sh $(WHEELS)

clean:
	rm -rf $(BUILD)
