# The two set-up commands: `make run` builds and starts the server,
# `make test` builds everything and runs every test.
# `make test-windows` cross-builds the Windows server and tests it under Wine.
BUILD ?= build
WINDOWS_BUILD ?= build-windows
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all run test clean windows test-windows

all:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

run: all
	./$(BUILD)/skirmish-server $(ARGS)

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The Windows server and unit tests, cross-built with mingw-w64.
windows:
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DSKIRMISH_E2E_TESTS=$(abspath $(BUILD))/skirmish-e2e-tests
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# Under Wine, in a prefix of the build's own unless WINEPREFIX names one; the
# first run sets the prefix up. The end-to-end tests are the Linux build's.
test-windows: export WINEPREFIX ?= $(abspath $(WINDOWS_BUILD))/wine
test-windows: export WINEDEBUG ?= -all
test-windows: export WINEDLLOVERRIDES ?= mscoree,mshtml=
test-windows: all windows
	[ -f "$$WINEPREFIX/system.reg" ] || { wineboot --init && wineserver --wait; }
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD)
