# The two set-up commands: `make demo` and `make test`. Both install what is
# missing first (scripts/setup-deps.sh), then build with CMake and Ninja.
BUILD ?= build
JOBS ?= $(shell nproc)
SAMPLE ?= tests/fixtures/ntfs-mbr-dyn32m.vhdx.xz
CLI := $(BUILD)/bin/brindle-cli

.PHONY: deps configure build cli gui test demo screenshots package fuzz fuzz-long bench clean

deps:
	@scripts/setup-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only the command line and its default settings, for the demo.
cli: configure
	@cmake --build $(BUILD) -j $(JOBS) --target brindle-cli

# Builds the wizard and starts it (on a desktop; DISK=path opens that disk).
gui: configure
	@cmake --build $(BUILD) -j $(JOBS) --target brindle
	$(BUILD)/bin/brindle $(DISK)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# A full recovery of the bundled sample disk into ./recovered/: what the
# container holds, its volumes, and every file of every volume it can parse.
demo: cli
	@rm -rf recovered && mkdir -p recovered
	@xz -dc $(SAMPLE) > recovered/sample.vhdx
	$(CLI) info recovered/sample.vhdx
	$(CLI) volumes recovered/sample.vhdx
	$(CLI) recover recovered/sample.vhdx --out recovered
	@rm -f recovered/sample.vhdx
	@echo "recovered files are in ./recovered/ (report: recovered/brindle-report.json)"

# Renders every page of a walk through the wizard into docs/screenshots/.
screenshots: build
	$(BUILD)/bin/brindle-screenshots docs/screenshots

# A Debian package of the command line and the wizard: $(BUILD)/brindle_*.deb.
package: build
	cd $(BUILD) && cpack -G DEB

fuzz: deps
	@scripts/run-fuzz.sh

# Every fuzz target for FUZZ_SECONDS each (default 600), two at a time.
fuzz-long: deps
	@FUZZ_SECONDS=$${FUZZ_SECONDS:-600} FUZZ_JOBS=$${FUZZ_JOBS:-2} scripts/run-fuzz.sh

bench: build
	@BRINDLE_BENCH_DEPS=1 scripts/setup-deps.sh
	@bench/image-export-vs-qemu.sh
	@bench/sweep-vs-image.sh

clean:
	rm -rf $(BUILD) build-fuzz recovered
