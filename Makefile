# The two set-up commands: `make run` builds and starts the server,
# `make test` builds everything and runs every test but the soak and floods,
# which `make soak` runs (about a minute; SKIRMISH_SOAK_SECONDS and
# SKIRMISH_FLOOD_SECONDS make them longer).
# `make test-windows` cross-builds the Windows server and tests it under Wine.
BUILD ?= build
WINDOWS_BUILD ?= build-windows
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all run test soak clean windows test-windows deps
# Plain `make` builds the server, the tools and the tests.
.DEFAULT_GOAL := all

# Each target installs what it needs and the machine lacks (Debian packages).
deps:
	./scripts/install-deps build

all: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

# The server's standard error is copied to $(BUILD)/run-errors on its way to
# the terminal, so that a port already taken can be answered with a hint
# (tee -i outlives the Ctrl+C that stops the server, which still logs).
run: all
	@echo ./$(BUILD)/skirmish-server $(ARGS)
	@rm -f $(BUILD)/run-status; \
	{ { ./$(BUILD)/skirmish-server $(ARGS) 2>&1 1>&3 3>&-; echo $$? >$(BUILD)/run-status; } \
	  | tee -i $(BUILD)/run-errors >&2; } 3>&1; \
	status=$$(cat $(BUILD)/run-status 2>/dev/null || echo 1); \
	if [ "$$status" -ne 0 ] && grep -q '^skirmish-server: cannot bind .*: Address already in use' $(BUILD)/run-errors; then \
	  echo 'make run: the port is taken; make run ARGS="--port 0" lets the OS pick a free one' >&2; \
	fi; \
	exit $$status

test:
	./scripts/install-deps test
	$(MAKE) all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE soak

# Alone, so that nothing else competes for the machine while they measure.
soak: all
	./$(BUILD)/skirmish-soak-tests

# The Windows server and unit tests, cross-built with mingw-w64.
windows:
	./scripts/install-deps windows
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DSKIRMISH_E2E_TESTS=$(abspath $(BUILD))/skirmish-e2e-tests \
	  -DSKIRMISH_STATUS_E2E_TESTS=$(abspath $(BUILD))/skirmish-status-e2e-tests
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# Under Wine, in a prefix of the build's own unless WINEPREFIX names one; the
# first run sets the prefix up. The end-to-end tests are the Linux build's.
test-windows: export WINEPREFIX ?= $(abspath $(WINDOWS_BUILD))/wine
test-windows: export WINEDEBUG ?= -all
test-windows: export WINEDLLOVERRIDES ?= mscoree,mshtml=
test-windows: all windows
	[ -f "$$WINEPREFIX/system.reg" ] || { wineboot --init && wineserver --wait; }
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS)

# The benchmarks (not part of the test command): the end-to-end table, then the
# report handler alone and an admin ban's cost to the loop (both need Debian's
# libbenchmark-dev).
.PHONY: bench
bench: all
	./$(BUILD)/skirmish-bench $(BENCH_ARGS)
	[ ! -x ./$(BUILD)/skirmish-report-bench ] || ./$(BUILD)/skirmish-report-bench
	[ ! -x ./$(BUILD)/skirmish-ban-bench ] || ./$(BUILD)/skirmish-ban-bench

# A match over test hosts in network namespaces, with loss, delay and a
# partition (root, nftables, vde-switch, vde-wirefilter; skips without them).
.PHONY: test-network
test-network: all
	./scripts/install-deps network
	python3 tests/network/run_network_tests.py --build $(BUILD)

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD)

# Checks beyond the test command, run by CI: the whole suite under ASan and
# UBSan (the soak aside: `make soak` measures the release build, alone on the
# machine), and clang-tidy's bug-prone checks over the sources.
.PHONY: test-sanitize tidy
test-sanitize:
	./scripts/install-deps test checks
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKIRMISH_SANITIZE=ON -DSKIRMISH_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	ctest --test-dir build-asan --output-on-failure -j $(JOBS) -LE soak

# The suite of `make test` and `make test-sanitize`, three times on every core
# and three times pinned to two cores beside a CPU hog (slow; not run by CI).
.PHONY: test-stress
test-stress:
	$(MAKE) test
	$(MAKE) test-sanitize
	./scripts/test-stress

# The threads beside the game loop under ThreadSanitizer: the tests that run
# the status endpoint, the event log's and the console's writers, the Agones
# client, the ban file's thread and the swarm's loops, against a server, bots and cli built with it (only those
# targets, -O1 for a short build). Every process writes what it finds to build-tsan/tsan/, a server a
# test kills at its end too, and any finding fails the run.
TSAN_TARGETS = skirmish-status-tests skirmish-status-e2e-tests skirmish-agones-tests skirmish-tools-e2e-tests \
  skirmish-platform-tests skirmish-event-log-e2e-tests skirmish-console-e2e-tests skirmish-ban-store-tests
TSAN_TESTS = status|status-e2e|event-log-e2e|console-e2e|status-browser|status-prometheus|agones|tools-e2e|platform|ban-store
.PHONY: test-thread
test-thread:
	./scripts/install-deps test
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
	  -DSKIRMISH_SANITIZE_THREAD=ON -DSKIRMISH_BENCH=OFF
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_TARGETS)
	rm -rf build-tsan/tsan && mkdir build-tsan/tsan
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 log_path=$(abspath build-tsan)/tsan/report" \
	  ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -R '^($(TSAN_TESTS))$$'; passed=$$?; \
	  for report in build-tsan/tsan/report.*; do [ ! -e "$$report" ] || { cat "$$report"; passed=1; }; done; \
	  exit $$passed

tidy:
	./scripts/install-deps build checks
	cmake -S . -B $(BUILD) -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
	cmake --build $(BUILD) -j $(JOBS)
	git ls-files '*.cpp' | grep -v -e '^tests/fuzz/' -e '^tests/install/consumer/' -e '_win32\.cpp$$' | xargs -P $(JOBS) -n 4 clang-tidy -p $(BUILD) --quiet

# Runs each libFuzzer target for FUZZ_SECONDS on a copy of its seed corpus and
# fails on any finding (the input is left in build-fuzz/findings/).
FUZZ_SECONDS ?= 60
.PHONY: fuzz
fuzz:
	./scripts/install-deps build checks
	CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKIRMISH_FUZZ=ON -DSKIRMISH_TESTS=OFF -DSKIRMISH_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzz-datagram fuzz-session fuzz-status
	mkdir -p build-fuzz/findings
	for target in datagram session status; do \
	  rm -rf build-fuzz/corpus-$$target && cp -r tests/fuzz/corpus/$$target build-fuzz/corpus-$$target && \
	  ./build-fuzz/fuzz-$$target -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build-fuzz/findings/$$target- build-fuzz/corpus-$$target || exit 1; \
	done

# Installing and packaging: `make install`; `make package` builds $(BUILD)/skirmish_<version>_amd64.deb;
# `make container` a scratch image with the static server (podman), tagged
# $(IMAGE). See "Deploying" in docs/operating.md.
VERSION := $(shell sed -n '/^project/s/.*VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
IMAGE ?= localhost/skirmish-server:$(VERSION)
STATIC_BUILD ?= build-static
.PHONY: install package container
# Into PREFIX (default: CMake's, /usr/local), e.g. `make install PREFIX=$$HOME/.local`.
install: all
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

package: all
	cd $(BUILD) && cpack -G DEB

container:
	cmake -S . -B $(STATIC_BUILD) -DCMAKE_BUILD_TYPE=Release -DSKIRMISH_TESTS=OFF -DSKIRMISH_BENCH=OFF \
	  -DSKIRMISH_RECORD=OFF -DCMAKE_EXE_LINKER_FLAGS="-static -s"
	cmake --build $(STATIC_BUILD) -j $(JOBS) --target skirmish-server
	rm -rf $(STATIC_BUILD)/image && mkdir -p $(STATIC_BUILD)/image
	cp $(STATIC_BUILD)/skirmish-server LICENSE $(STATIC_BUILD)/image/
	podman build -f deploy/container/Containerfile -t $(IMAGE) $(STATIC_BUILD)/image
