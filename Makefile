# Set-up, build and test entry points. `make run` and `make test` install any
# missing Debian package first (as root), so a fresh Debian 12 machine needs
# nothing else.

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

PACKAGES := build-essential cmake pkg-config git ca-certificates openssl \
	libcurl4-openssl-dev nlohmann-json3-dev libyaml-cpp-dev wabt libssl-dev \
	libzip-dev libnats-dev libqrencode-dev libcpp-httplib-dev libgtest-dev libgmock-dev \
	libbenchmark-dev nats-server skopeo bash zsh fish

.PHONY: all deps configure build run test bench clean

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

clean:
	rm -rf $(BUILD_DIR)
