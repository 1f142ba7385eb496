# Everything runs in a virtual environment of its own, made on first use.
PYTHON ?= python3
VENV ?= .venv
PY := $(VENV)/bin/python
PIP := $(PY) -m pip --disable-pip-version-check
# Where CMake builds (the framework beside it, in <BUILD_DIR>-framework), and which of the
# package's modules (src/modules/modules.txt; empty: all); a separate pair lets two builds of
# one checkout run side by side.
BUILD_DIR ?= build/default
MODULES ?=
# ON makes every compiler warning an error (.ci/run sets it); a build without it shows them.
WARNINGS_AS_ERRORS ?= OFF
# The suites run apart: a native module runs its body once per process, so the recording
# fakes and the real base module cannot both stand behind it in one process.
SUITES ?= tests/fakes tests/runtime tests/service tests/e2e tests/faults tests/packaging
# The packaging suite checks the shipped build (linked, tagged and laid out for a user), which a
# sanitizer build is not; every other suite runs under the sanitizers.
SANITIZE_SUITES ?= $(filter-out tests/packaging,$(SUITES))

.PHONY: demo test suites install venv bench sanitize plain-api oldest-gcc lint format clean

venv: $(VENV)/.ready

# pyproject.toml names what the environment holds: the build's requirements, the package's
# dependencies, and its test and lint extras. The builds run without isolation, so CMake and
# Ninja, which scikit-build-core would otherwise fetch for itself, are installed here too.
REQUIREMENTS := import tomllib; p = tomllib.load(open("pyproject.toml", "rb")); extras = p["project"]["optional-dependencies"]; \
	print(*p["build-system"]["requires"], *p["project"]["dependencies"], *extras["test"], *extras["lint"])

$(VENV)/.ready: pyproject.toml
	$(PYTHON) -m venv $(VENV)
	$(PIP) install --quiet "cmake>=3.21" ninja $$($(PY) -c '$(REQUIREMENTS)')
	touch $@

# $(call install_builds,<build folder>,<more pip settings>[,<environment>]): builds the package
# and the framework (framework/, a distribution of its own), each a cp311 wheel, and installs
# them into the environment. Both are local folders: pip asks no index for them. The package
# goes first: replacing an older package that still held the framework then removes that copy,
# not this one. <environment> goes before pip: CC=... CXX=... names the compiler.
BUILD_SETTINGS = --config-settings=cmake.define.NORV_WARNINGS_AS_ERRORS=$(WARNINGS_AS_ERRORS)
define install_builds
	$(3) $(PIP) install --quiet --no-build-isolation --no-deps --force-reinstall $(BUILD_SETTINGS) \
		--config-settings=build-dir=$(abspath $(1)) --config-settings=cmake.define.NORV_MODULES="$(MODULES)" $(2) .
	$(3) $(PIP) install --quiet --no-build-isolation --no-deps --force-reinstall $(BUILD_SETTINGS) \
		--config-settings=build-dir=$(abspath $(1))-framework $(2) ./framework
endef

install: venv
	$(call install_builds,$(BUILD_DIR),)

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

# The suites against a build (framework included) under AddressSanitizer and
# UndefinedBehaviorSanitizer; the default build is installed again afterwards, pass or fail.
SANITIZE_RUN := env LD_PRELOAD="$(shell gcc -print-file-name=libasan.so) $(shell gcc -print-file-name=libubsan.so)" ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
sanitize: venv
	$(call install_builds,build/asan,--config-settings=cmake.define.NORV_SANITIZE=ON)
	$(MAKE) --no-print-directory suites SUITES="$(SANITIZE_SUITES)" RUN_PREFIX='$(SANITIZE_RUN)' \
		|| { $(MAKE) --no-print-directory install; exit 1; }
	$(MAKE) --no-print-directory install

# The recording fakes and the runtime suite against a build (framework included) on the plain
# C API, without the interpreter internals that src/runtime/internals.hpp fences
# (NORV_USE_INTERNALS=OFF); the runtime suite's probe is compiled the same way. The default
# build is installed again afterwards, pass or fail.
PLAIN_SUITES ?= tests/fakes tests/runtime
PLAIN_RUN := env CXXFLAGS=-DNORV_USE_INTERNALS=0
plain-api: venv
	$(call install_builds,build/plain,--config-settings=cmake.define.NORV_USE_INTERNALS=OFF)
	$(MAKE) --no-print-directory suites SUITES="$(PLAIN_SUITES)" RUN_PREFIX='$(PLAIN_RUN)' \
		|| { $(MAKE) --no-print-directory install; exit 1; }
	$(MAKE) --no-print-directory install

# The recording fakes against a build (framework included) by the oldest GCC we build with,
# gcc-$(OLDEST_GCC) and g++-$(OLDEST_GCC), into build/gcc-$(OLDEST_GCC). The default build is
# installed again afterwards, pass or fail.
OLDEST_GCC ?= 11
OLDEST_GCC_SUITES ?= tests/fakes
OLDEST_GCC_ENV := CC=gcc-$(OLDEST_GCC) CXX=g++-$(OLDEST_GCC)
oldest-gcc: venv
	$(call install_builds,build/gcc-$(OLDEST_GCC),,$(OLDEST_GCC_ENV))
	$(MAKE) --no-print-directory suites SUITES="$(OLDEST_GCC_SUITES)" RUN_PREFIX='env $(OLDEST_GCC_ENV)' \
		|| { $(MAKE) --no-print-directory install; exit 1; }
	$(MAKE) --no-print-directory install

clean:
	rm -rf build dist $(VENV)

# The tree in one style: `make lint` checks it (CI runs it), `make format` writes it so.
PYTHON_SOURCES := local_gitlab tests bench demo python
CXX_SOURCES = $(shell find src framework tests -name '*.cpp' -o -name '*.hpp')

lint: venv
	$(VENV)/bin/ruff check $(PYTHON_SOURCES)
	$(VENV)/bin/ruff format --check $(PYTHON_SOURCES)
	$(VENV)/bin/clang-format --dry-run --Werror $(CXX_SOURCES)

format: venv
	$(VENV)/bin/ruff format $(PYTHON_SOURCES)
	$(VENV)/bin/clang-format -i $(CXX_SOURCES)
