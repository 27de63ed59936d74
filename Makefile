# The two commands of the README: `make run` and `make test`. Both install what is
# missing first (scripts/bootstrap), so they work on a fresh Debian 12 machine.
# As many compiles at once as there are cores, but no more than the available memory holds:
# the largest compile holds up to COMPILE_MB (measured, README), and more of them than fit
# stall the machine or end in the out-of-memory killer. `JOBS=` overrides the count;
# `MEM_AVAILABLE_MB=` the memory it is reckoned from (/proc/meminfo's MemAvailable).
COMPILE_MB ?= 2400
ifeq ($(origin JOBS),undefined)
MEM_AVAILABLE_MB ?= $(shell awk '/^MemAvailable:/ { print int($$2 / 1024) }' /proc/meminfo)
JOBS := $(shell cores=$$(nproc); fit=$$(( $(MEM_AVAILABLE_MB) / $(COMPILE_MB) )); \
  [ $$fit -ge 1 ] || fit=1; echo $$(( fit < cores ? fit : cores )))
endif
# CI builds with warnings as errors: `make test TARNWICK_WERROR=ON` (.ci/run). Not given, a
# build directory keeps the choice it was configured with (a new one has them off): passing
# the default would reconfigure a directory built with ON, and so rebuild all of it.
WERROR_ARG := $(if $(TARNWICK_WERROR),-DTARNWICK_WERROR=$(TARNWICK_WERROR))
BUILD_TYPE ?= RelWithDebInfo
# `make test SANITIZE=1` builds with AddressSanitizer and UBSan into build-sanitize/,
# `make test TSAN=1` with ThreadSanitizer into build-tsan/.
SANITIZE ?=
TSAN ?=
ifneq ($(SANITIZE),)
BUILD ?= build-sanitize
SANITIZERS := address,undefined
# The crash handler puts its own alternate signal stack in place; the sanitizer would
# otherwise unmap that static buffer as its own when the thread ends.
export ASAN_OPTIONS ?= detect_leaks=1:abort_on_error=1:strict_string_checks=1:use_sigaltstack=0
export LSAN_OPTIONS ?= suppressions=$(CURDIR)/tests/lsan-suppressions.txt:print_suppressions=0
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1
# The unit and integration tests, less those labelled `unsanitized` (tests/CMakeLists.txt
# gives each one's reason); the instrumented programs run slower, hence the longer limit.
CTEST_ARGS ?= -L "unit|integration" -LE unsanitized
TEST_TIMEOUT ?= 900
else ifneq ($(TSAN),)
BUILD ?= build-tsan
SANITIZERS := thread
# Every report fatal; the suppressions are reports inside outside libraries (their reasons
# are in the file). The crash handler's own signal stack stays, as under SANITIZE=1.
export TSAN_OPTIONS ?= halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:use_sigaltstack=0:suppressions=$(CURDIR)/tests/tsan-suppressions.txt
# The same selection as SANITIZE=1.
CTEST_ARGS ?= -L "unit|integration" -LE unsanitized
TEST_TIMEOUT ?= 900
else
BUILD ?= build
SANITIZERS :=
CTEST_ARGS ?=
TEST_TIMEOUT ?= 600
endif
export CCACHE_DIR ?= $(HOME)/.cache/tarnwick-ccache
export CCACHE_BASEDIR := $(CURDIR)
# Debug info would tie cache entries to the checkout folder; CI clones anew each time.
export CCACHE_NOHASHDIR := 1
export CCACHE_MAXSIZE ?= 12G
# Lets ccache cache the files compiled against the precompiled headers.
export CCACHE_SLOPPINESS ?= pch_defines,time_macros,include_file_mtime,include_file_ctime

.PHONY: all bootstrap configure build run test bench format clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  $(WERROR_ARG) -DTARNWICK_SANITIZE=$(SANITIZERS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/tarnwick

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT) $(CTEST_ARGS)

# Every bench runs even when one fails; the failed ones are named at the end.
bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@failed=; for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b || failed="$$failed $$b"; done; \
	  if [ -n "$$failed" ]; then echo "failed:$$failed"; exit 1; fi

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
