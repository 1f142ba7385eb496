# Everything runs in a virtual environment of its own, made on first use.
PYTHON ?= python3
VENV ?= .venv
PY := $(VENV)/bin/python
PIP := $(PY) -m pip --disable-pip-version-check
# Where CMake builds, and which modules (all by default); a separate pair lets two builds
# of one checkout run side by side.
BUILD_DIR ?= build/default
MODULES ?= ostrel;tolvar;engine;norv_engine
BUILD_SETTINGS := --config-settings=build-dir=$(BUILD_DIR) --config-settings=cmake.define.NORV_MODULES="$(MODULES)"
# The suites run apart: a native module runs its body once per process, so the recording
# fakes and the real base module cannot both stand behind it in one process.
SUITES ?= tests/fakes tests/service tests/e2e

.PHONY: demo test suites install venv bench sanitize clean

venv: $(VENV)/.ready

$(VENV)/.ready: pyproject.toml
	$(PYTHON) -m venv $(VENV)
	$(PIP) install --quiet "scikit-build-core>=0.10" "cmake>=3.21" ninja requests "pytest>=7" "hypothesis>=6" "pytest-benchmark>=4"
	touch $@

# Builds the wheel's extension modules and installs them into the environment.
install: venv
	$(PIP) install --quiet --no-build-isolation --no-deps --force-reinstall $(BUILD_SETTINGS) .

demo: install
	$(PY) demo/demo.py

test: install
	$(MAKE) --no-print-directory suites

# Each suite in a process of its own; RUN_PREFIX goes before the interpreter.
suites:
	@set -e; for suite in $(SUITES); do \
		if [ -d $$suite ]; then echo "== $$suite"; $(RUN_PREFIX) $(PY) -m pytest -q $$suite $(PYTEST_ARGS); fi; \
	done

bench: install
	$(PY) bench/run.py

# The suite against a build under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: venv
	$(PIP) install --quiet --no-build-isolation --no-deps --force-reinstall \
		--config-settings=build-dir=build/asan --config-settings=cmake.define.NORV_MODULES="$(MODULES)" \
		--config-settings=cmake.define.NORV_SANITIZE=ON .
	$(MAKE) --no-print-directory suites RUN_PREFIX='env LD_PRELOAD="$(shell gcc -print-file-name=libasan.so) $(shell gcc -print-file-name=libubsan.so)" ASAN_OPTIONS=detect_leaks=0'
	$(PIP) install --quiet --no-build-isolation --no-deps --force-reinstall $(BUILD_SETTINGS) .

clean:
	rm -rf build dist $(VENV)
