# Entry points: `make demo` runs the demo, `make test` builds and runs every
# test. Both install what they need first (scripts/install-deps.sh).

PYTHON ?= python3
BUILD ?= build
PY := $(shell $(PYTHON) -c 'import sys; print(sys.executable)')
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
RUN := PYTHONPATH=$(CURDIR)/$(BUILD):$(CURDIR)/python

.PHONY: all deps build test test-cpp test-python test-asan demo bench install clean

all: build

deps:
	@PYTHON=$(PY) ./scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DPython_EXECUTABLE=$(PY) -DTOVRALIB_WERROR=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	./scripts/in-netns.sh $(MAKE) --no-print-directory test-cpp test-python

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

demo: build
	@$(RUN) $(PY) scripts/demo.py

bench: deps
	@cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=$(PY) \
	  -DTOVRALIB_TESTS=OFF -DTOVRALIB_BENCH=ON >/dev/null
	@cmake --build $(BUILD)-bench -j $(JOBS)
	@for b in $(BUILD)-bench/bench/*_bench; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done; true

install: deps
	$(PY) -m pip install .

clean:
	rm -rf $(BUILD)
