# The two commands of the README: `make run` and `make test`. Both install what is
# missing first (scripts/bootstrap), so they work on a fresh Debian 12 machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CTEST_ARGS ?=
export CCACHE_DIR ?= $(HOME)/.cache/tarnwick-ccache
export CCACHE_BASEDIR := $(CURDIR)
# Debug info would tie cache entries to the checkout folder; CI clones anew each time.
export CCACHE_NOHASHDIR := 1
export CCACHE_MAXSIZE ?= 12G

.PHONY: all bootstrap configure build run test bench format clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/tarnwick

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600 $(CTEST_ARGS)

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
