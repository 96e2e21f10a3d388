# Set-up, build and test entry points. `make run` and `make test` install any
# missing Debian package first (as root), so a fresh Debian 12 machine needs
# nothing else.

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

PACKAGES := build-essential cmake pkg-config git ca-certificates openssl \
	libcurl4-openssl-dev nlohmann-json3-dev libyaml-cpp-dev wabt libssl-dev \
	libzip-dev libnats-dev libcpp-httplib-dev libgtest-dev libgmock-dev \
	libbenchmark-dev nats-server skopeo bash zsh fish

# `make fuzz` also needs AFL++ (fuzzer, runtime and libFuzzer-compatible driver).
FUZZ_PACKAGES := afl++
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 2

.PHONY: all deps configure build run test bench fuzz clean

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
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

configure: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The main offline job: build the bundled example image into ~/.kesu/hello.
run: build
	cp $(BUILD_DIR)/examples/hello.wasm examples/hello/hello.wasm
	cd examples/hello && $(abspath $(BUILD_DIR))/kesu build -v -f build.yaml

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $$(cd bench && ls *_bench.cpp 2>/dev/null | sed 's/\.cpp$$//')

# Builds every fuzz target with AddressSanitizer and UndefinedBehaviorSanitizer
# (g++ coverage fed to AFL++, see tests/fuzz/afl_coverage.c) and runs each for
# FUZZ_SECONDS, FUZZ_JOBS at a time. Findings: $(FUZZ_BUILD_DIR)/fuzz-findings.
fuzz: PACKAGES += $(FUZZ_PACKAGES)
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD_DIR) -DKESU_FUZZ=ON -DKESU_SANITIZE=ON -DKESU_TESTS=OFF -DKESU_BENCH=OFF \
	  -DCMAKE_BUILD_TYPE=Fuzz -DCMAKE_CXX_FLAGS_FUZZ="-O1 -g1" -DCMAKE_C_FLAGS_FUZZ="-O1 -g1" $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target fuzz_targets
	FUZZ_JOBS=$(FUZZ_JOBS) tests/fuzz/run.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_BUILD_DIR)
