# Set-up, build, test and packaging entry points. Each installs any missing
# Debian package it needs first (as root), so a fresh Debian 12 machine needs
# nothing else: `make run` only what building and running the program take,
# `make test` the test toolchain as well.

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

# Building and running the program, its manual pages and its package.
RUN_PACKAGES := build-essential cmake pkg-config git ca-certificates openssl \
	libcurl4-openssl-dev nlohmann-json3-dev libyaml-cpp-dev wabt libssl-dev \
	libzip-dev libnats-dev libqrencode-dev dpkg-dev
# The test suite, the benchmarks and the format check on top of that.
TEST_PACKAGES := $(RUN_PACKAGES) libcpp-httplib-dev libgtest-dev libgmock-dev \
	libbenchmark-dev nats-server skopeo bash zsh fish man-db groff-base clang-format curl

# `make fuzz` also needs AFL++ (fuzzer, runtime and libFuzzer-compatible driver).
FUZZ_PACKAGES := afl++
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 2

.PHONY: all deps test-deps fuzz-deps format-deps configure configure-tests build run test bench install deb fuzz format format-check clean

all: build

# Installs the missing packages among $(1).
define install_missing
	@missing=""; \
	for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = "0" ]; then \
	    echo "Installing:$$missing"; \
	    export DEBIAN_FRONTEND=noninteractive; \
	    apt-get update -qq && apt-get install -y -qq --no-install-recommends $$missing; \
	  else \
	    echo "Missing packages; install them as root with: apt-get install$$missing"; exit 1; \
	  fi; \
	fi
endef

deps:
	$(call install_missing,$(RUN_PACKAGES))

test-deps:
	$(call install_missing,$(TEST_PACKAGES))

fuzz-deps:
	$(call install_missing,$(RUN_PACKAGES) $(FUZZ_PACKAGES))

# The program alone: no test suite, no benchmarks.
configure: deps
	cmake -S . -B $(BUILD_DIR) -DKESU_TESTS=OFF -DKESU_BENCH=OFF $(CMAKE_FLAGS)

configure-tests: test-deps
	cmake -S . -B $(BUILD_DIR) -DKESU_TESTS=ON -DKESU_BENCH=ON $(CMAKE_FLAGS)

# The program, its network module, manual pages and completion files, and the example.
build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kesu kesu_docs kesu_examples

# The main offline job: build the bundled example image into ~/.kesu/hello.
run: build
	cp $(BUILD_DIR)/examples/hello.wasm examples/hello/hello.wasm
	cd examples/hello && $(abspath $(BUILD_DIR))/kesu build -v -f build.yaml

test: configure-tests
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: configure-tests
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $$(cd bench && ls *_bench.cpp 2>/dev/null | sed 's/\.cpp$$//')

# PREFIX/bin/kesu, PREFIX/lib/kesu/, the manual pages and the completion files.
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX) --strip

# $(BUILD_DIR)/kesu_<version>_amd64.deb
deb: build
	cd $(BUILD_DIR) && cpack -G DEB

# Builds every fuzz target with AddressSanitizer and UndefinedBehaviorSanitizer
# (g++ coverage fed to AFL++, see tests/fuzz/afl_coverage.c) and runs each for
# FUZZ_SECONDS, FUZZ_JOBS at a time. Findings: $(FUZZ_BUILD_DIR)/fuzz-findings.
fuzz: fuzz-deps
	cmake -S . -B $(FUZZ_BUILD_DIR) -DKESU_FUZZ=ON -DKESU_SANITIZE=ON -DKESU_TESTS=OFF -DKESU_BENCH=OFF \
	  -DCMAKE_BUILD_TYPE=Fuzz -DCMAKE_CXX_FLAGS_FUZZ="-O1 -g1" -DCMAKE_C_FLAGS_FUZZ="-O1 -g1" $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target fuzz_targets
	FUZZ_JOBS=$(FUZZ_JOBS) tests/fuzz/run.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)

# Rewrites every tracked C++ source with the repository's .clang-format;
# format-check only reports the files that differ (CI runs it).
format-deps:
	$(call install_missing,clang-format)

format: format-deps
	git ls-files -z -- '*.cpp' '*.hpp' '*.h' '*.cc' | xargs -0 clang-format -i --style=file

format-check: format-deps
	.ci/format-check

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_BUILD_DIR)
