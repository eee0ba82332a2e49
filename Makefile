# make demo: the simulated machine's main scenario. make test: every test (+ the Windows build,
# + each fuzz target over its corpus and FUZZ_CI_RUNS mutants from a fixed seed). make fuzz: the
# fuzz targets for FUZZ_SECONDS each.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 300
FUZZ_CI_RUNS ?= 200

.PHONY: all bootstrap build test demo windows bench fuzz clean conformance live-check wine-check

all: build

bootstrap:
	@bash scripts/bootstrap

build: bootstrap
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

test: build
	ctest --preset default -j $(JOBS)
	@if command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1; then $(MAKE) --no-print-directory windows; \
	  else echo "mingw-w64 not installed: Windows cross-build skipped"; fi
	@if [ -x /usr/lib/wine/wine64 ] && command -v Xvfb >/dev/null 2>&1 && [ -f build/windows/asio/J62Asio.dll ]; then \
	  bash tools/wine_checks/run; else echo "wine64, xvfb or the Windows build missing: Wine checks skipped"; fi
	@if command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1; then $(MAKE) --no-print-directory live-check; \
	  else echo "xvfb or xdotool not installed: live view check skipped"; fi
	FUZZ_RUNS=$(FUZZ_CI_RUNS) $(MAKE) --no-print-directory fuzz

windows: bootstrap
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)
	bash scripts/check-windows-images build/windows

# Then the panel's part of the story (connection, a user's fader and menus, a NexaROUTE cable,
# unplugging) in a run of its own; the pictures go to build/demo.
demo: build
	mkdir -p build/demo
	cd build/demo && ../default/sim/j62sim demo; status=$$?; \
	  echo; echo "control panel: J62Pan connects, a scripted user moves OUTPUT 1-2's fader, switches the meters on from the"; \
	  echo "Config menu, opens NexaROUTE from the menu bar and draws a cable from INPUT 2 to ASIO input 1; the J62 is unplugged"; \
	  ../default/sim/j62sim panel --png demo_j62pan && echo "pictures: build/demo/demo_j62pan_{config_menu,connected,nexaroute,unplugged}.png"; \
	  panel=$$?; [ $$status -eq 0 ] && [ $$panel -eq 0 ]

bench: bootstrap
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	@for b in build/release/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

fuzz: bootstrap
	cmake --preset clang >/dev/null
	cmake --build --preset clang -j $(JOBS) --target fuzz_control_ioctl fuzz_direct_call
	bash fuzz/run.sh build/clang $(FUZZ_SECONDS)

# The GDI conformance program over winsim and under Wine, compared case by case.
conformance: build
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS) --target gdi_conformance
	bash tools/gdi_conformance/run

# j62sim panel --live under xvfb: the X window shows the bench's picture 1:1, a drag reaches the J62.
live-check: build
	bash tools/live_view/check

# The Windows images under Wine: the ASIO driver through COM with no J62, the panel in xvfb.
wine-check: windows
	bash tools/wine_checks/run

clean:
	rm -rf build
