# make demo: the simulated machine's main scenario. make test: every test (+ the Windows build,
# + each fuzz target for FUZZ_CI_SECONDS). make fuzz: the fuzz targets for FUZZ_SECONDS each.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 300
FUZZ_CI_SECONDS ?= 25

.PHONY: all bootstrap build test demo windows bench fuzz clean conformance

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
	$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=$(FUZZ_CI_SECONDS)

windows: bootstrap
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)
	bash scripts/check-windows-images build/windows

demo: build
	./build/default/sim/j62sim demo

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

clean:
	rm -rf build
