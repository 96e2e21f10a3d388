# Set-up, build, test and packaging entry points. Each installs any missing
# Debian package it needs first (as root), so a fresh Debian 12 machine needs
# nothing else: `make run` only what building and running the program take,
# `make test` the test toolchain as well.
#
# Each step prints one line and keeps its output in $(LOG_DIR)/<step>.log;
# a step that fails shows the end of its log and says where the log is.
# `make V=1 ...` shows everything as it comes.

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
LOG_DIR ?= $(BUILD_DIR)/logs
V ?= 0

# Building and running the program, its manual pages and its package.
RUN_PACKAGES := build-essential cmake pkg-config git ca-certificates openssl \
	libcurl4-openssl-dev nlohmann-json3-dev libyaml-cpp-dev wabt libssl-dev \
	libzip-dev libnats-dev libqrencode-dev libsecret-1-dev libjq-dev dpkg-dev file
# The test suite, the benchmarks and the format check on top of that.
TEST_PACKAGES := $(RUN_PACKAGES) libcpp-httplib-dev libgtest-dev libgmock-dev \
	libbenchmark-dev nats-server skopeo bash bash-completion zsh fish man-db groff-base clang-format lintian \
	dbus dbus-bin gnome-keyring

# `make fuzz` also needs AFL++ (fuzzer, runtime and libFuzzer-compatible driver).
FUZZ_PACKAGES := afl++
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 2

.PHONY: all deps test-deps fuzz-deps format-deps configure configure-tests build run test bench install deb fuzz format format-check clean

all: build

# $(call step,TITLE,LOG,COMMAND): runs COMMAND with its output in
# $(LOG_DIR)/LOG.log (COMMAND holds no comma).
define step
	@mkdir -p $(LOG_DIR); \
	if [ "$(V)" != "0" ]; then echo "== $(1)"; ( $(3) ); exit $$?; fi; \
	echo "$(1)"; \
	if ! ( $(3) ) > $(LOG_DIR)/$(2).log 2>&1; then \
	  tail -n 40 $(LOG_DIR)/$(2).log; echo "$(1): failed; the whole output is in $(LOG_DIR)/$(2).log"; exit 1; \
	fi
endef

# Installs the missing packages among $(1).
define install_missing
	@missing=""; \
	for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = "0" ]; then \
	    mkdir -p $(LOG_DIR); log=$(LOG_DIR)/apt-get.log; \
	    echo "Installing$$missing"; \
	    export DEBIAN_FRONTEND=noninteractive; \
	    if ! { apt-get update && apt-get install -y --no-install-recommends $$missing; } > $$log 2>&1; then \
	      tail -n 20 $$log; echo "Installing packages failed; apt-get's output is in $$log"; exit 1; \
	    fi; \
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
	$(call step,Configuring $(BUILD_DIR),configure,cmake -S . -B $(BUILD_DIR) -DKESU_TESTS=OFF -DKESU_BENCH=OFF $(CMAKE_FLAGS))

configure-tests: test-deps
	$(call step,Configuring $(BUILD_DIR) with the tests,configure,cmake -S . -B $(BUILD_DIR) -DKESU_TESTS=ON -DKESU_BENCH=ON $(CMAKE_FLAGS))

# The program, its network module, manual pages and completion files, and the example.
build: configure
	$(call step,Building the program,build,cmake --build $(BUILD_DIR) -j $(JOBS) --target kesu kesu_docs kesu_examples)

# The main offline job: build the bundled example image into ~/.kesu/hello.
run: build
	@echo "Building the example image examples/hello"
	@cp $(BUILD_DIR)/examples/hello.wasm examples/hello/hello.wasm
	@cd examples/hello && $(abspath $(BUILD_DIR))/kesu build -v -f build.yaml

# The suite's summary is printed; the failed tests' output is in the log.
test: configure-tests
	$(call step,Building the program and the tests,build,cmake --build $(BUILD_DIR) -j $(JOBS))
	@echo "Running the tests"; mkdir -p $(LOG_DIR); log=$(abspath $(LOG_DIR))/test.log; \
	if [ "$(V)" != "0" ]; then cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS); exit; fi; \
	if (cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)) > $$log 2>&1; then \
	  grep "tests passed" $$log; \
	else \
	  sed -n '/tests passed/,$$p' $$log; echo "Tests failed; their output is in $$log"; exit 1; \
	fi

bench: configure-tests
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $$(cd bench && ls *_bench.cpp 2>/dev/null | sed 's/\.cpp$$//')

# PREFIX/bin/kesu, PREFIX/lib/kesu/, the manual pages and the completion files.
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX) --strip

# $(BUILD_DIR)/kesu_<version>_amd64.deb
deb: build
	$(call step,Packing $(BUILD_DIR)/kesu_<version>_amd64.deb,deb,cd $(BUILD_DIR) && cpack -G DEB)
	@ls -t $(BUILD_DIR)/kesu_*_amd64.deb | head -n 1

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
