# One-word entry points around CMake: `make` builds, `make check` tests all.
BUILD      ?= build
SAN_BUILD  ?= build-san
WIN_BUILD  ?= build-win64
ABI_BUILD  ?= build-abi
BENCH_BUILD ?= build-bench
QUALITY_BUILD ?= build-quality
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
ARM_BUILD  ?= build-aarch64
INSTALL_BUILD ?= build-install
DEB_BUILD  ?= build-deb
JOBS       ?= 2
PREFIX     ?= /usr/local
# make fuzz: seconds per harness, and the harnesses to run (fuzz/).
FUZZ_SECONDS ?= 300
FUZZERS      ?= api line decode

# What `make demo` builds: the library and the three programs, no tests.
PROGRAMS   ?= inkband inkband_cli rastertoinkband inkband_ppd inkband_printer_app

# Every option of the top-level CMakeLists, as a stage starts from: each
# stage passes all of them and then its own, so a build folder's cache
# never carries a choice an earlier stage made there. The renderers are on
# where install-deps.sh installs them (its programs group).
OPTIONS := -DINKBAND_WERROR=OFF -DINKBAND_SANITIZE=OFF -DINKBAND_TSAN=OFF -DINKBAND_FUZZ=OFF \
           -DINKBAND_TESTS=OFF -DINKBAND_BENCH=OFF -DINKBAND_TOOLS=ON \
           -DINKBAND_WITH_MUPDF=ON -DINKBAND_WITH_LIBGS=ON -DINKBAND_PRINTER_APP=ON
# Stages without the host programs build no renderer either.
NO_TOOLS := -DINKBAND_TOOLS=OFF -DINKBAND_WITH_MUPDF=OFF -DINKBAND_WITH_LIBGS=OFF -DINKBAND_PRINTER_APP=OFF

.PHONY: all deps deps-programs programs demo check test sanitize tsan fuzz win64 win64-package aarch64 install deb check-deb bench quality chaos chaos-san clean

# The stages share build folders (win64 builds the native library in
# $(BUILD)), so `make -j check` runs them one after the other; each stage
# builds with -j $(JOBS) itself.
.NOTPARALLEL:

# The library and the programs; the tests are built by `make test`.
all:
	cmake -S . -B $(BUILD) $(OPTIONS) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Everything check and bench need; deps-programs only what the programs and the demo need.
deps:
	bash scripts/install-deps.sh check

deps-programs:
	bash scripts/install-deps.sh programs

# Only the programs' targets, so the test-only library variant is not built either.
programs: deps-programs
	cmake -S . -B $(BUILD) $(OPTIONS) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

# The README's first command: a sample chart and a real PDF printed with
# several presets, every stream decoded with previews and an HTML report.
demo: programs
	INKBAND=$(abspath $(BUILD))/programs/inkband/inkband bash scripts/demo.sh

# Native build with warnings as errors, the same tests under ASan+UBSan
# (but for the end-to-end runs labelled `slow`), the thread test under TSan,
# then the Windows DLL, then the arm64 build's tests under qemu, then the
# Debian packages installed, used and purged.
check: deps test sanitize tsan win64 aarch64 check-deb

test:
	cmake -S . -B $(BUILD) $(OPTIONS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKBAND_WERROR=ON -DINKBAND_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

sanitize:
	cmake -S . -B $(SAN_BUILD) $(OPTIONS) -DCMAKE_BUILD_TYPE=Debug -DINKBAND_WERROR=ON -DINKBAND_SANITIZE=ON \
	      -DINKBAND_TESTS=ON \
	      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS) -LE slow

# Contexts on several threads, built with ThreadSanitizer (clang); then the
# host's page threads and its shared colour tables (MuPDF, the renderer
# that prints pages side by side).
tsan:
	cmake -S . -B $(TSAN_BUILD) $(OPTIONS) $(NO_TOOLS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKBAND_WERROR=ON \
	      -DINKBAND_TSAN=ON -DINKBAND_TESTS=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target inkband_thread_tests
	ctest --test-dir $(TSAN_BUILD) --output-on-failure -R '^threads\.'
	cmake -S . -B $(TSAN_BUILD)-host $(OPTIONS) -DINKBAND_WITH_LIBGS=OFF -DINKBAND_PRINTER_APP=OFF \
	      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKBAND_WERROR=ON -DINKBAND_TSAN=ON -DINKBAND_TESTS=ON \
	      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(TSAN_BUILD)-host -j $(JOBS) --target print_host_tests print_cli_tests inkband_cli
	TSAN_OPTIONS="suppressions=$(abspath tests/host/tsan.supp) halt_on_error=1" \
	    $(TSAN_BUILD)-host/tests/host/print_host_tests --gtest_filter='PageLoop.*:Colour.TablesAreEvaluatedOncePerProcess'
	TSAN_OPTIONS="suppressions=$(abspath tests/host/tsan.supp) halt_on_error=1" \
	    $(TSAN_BUILD)-host/tests/host/print_cli_tests --gtest_filter='Cli.PageThreads*'

# Each libFuzzer harness for FUZZ_SECONDS (ASan+UBSan, clang), one after the
# other, starting from its checked-in corpus; new inputs and any crash land
# in $(FUZZ_BUILD). Not part of check, which replays the corpora.
fuzz:
	cmake -S . -B $(FUZZ_BUILD) $(OPTIONS) $(NO_TOOLS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKBAND_FUZZ=ON \
	      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZERS:%=%_fuzzer)
	set -e; for f in $(FUZZERS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$f; \
	  $(FUZZ_BUILD)/fuzz/$${f}_fuzzer -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 \
	      -artifact_prefix=$(FUZZ_BUILD)/$$f- $(FUZZ_BUILD)/corpus/$$f fuzz/corpus/$$f; \
	done

# The Windows DLL, cross-built with mingw-w64: checks of its export and import
# tables and of its objects, and the test host under wine64, whose command
# stream must equal the Linux library's for the same jobs (tests/abi).
win64:
	cmake -S . -B $(BUILD) $(OPTIONS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKBAND_WERROR=ON -DINKBAND_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS) --target inkband
	cmake -S tests/abi/native -B $(ABI_BUILD) -DINKBAND_LIBRARY=$(abspath $(BUILD))/libinkband.so
	cmake --build $(ABI_BUILD) -j $(JOBS)
	ctest --test-dir $(ABI_BUILD) --output-on-failure
	cmake -S . -B $(WIN_BUILD) $(OPTIONS) $(NO_TOOLS) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake \
	      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKBAND_WERROR=ON -DINKBAND_TESTS=ON \
	      -DINKBAND_LINUX_STREAM=$(abspath $(ABI_BUILD))/linux.stream
	cmake --build $(WIN_BUILD) -j $(JOBS)
	cmake --build $(WIN_BUILD) --target wine_prefix
	ctest --test-dir $(WIN_BUILD) --output-on-failure -j $(JOBS)

# The Windows package for integrators: build-win64/inkband-VERSION-win64.zip
# with the header, the stripped DLL, import libraries for MSVC and MinGW, the
# DLL's debug file, the licence and README-windows.md (docs/windows.md).
# make win64 builds and checks it too.
win64-package:
	cmake -S . -B $(WIN_BUILD) $(OPTIONS) $(NO_TOOLS) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake \
	      -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(WIN_BUILD) -j $(JOBS) --target win64_package

# The library and its tests cross-built for arm64 (NEON scans and encoder,
# assertions on, no debug info to keep the build short) and run under qemu-aarch64; GoogleTest is built for the target first from
# the sources libgtest-dev ships. The end-to-end runs (`slow`) stay native.
ARM_TOOLCHAIN := $(abspath cmake/toolchain-aarch64-linux-gnu.cmake)
aarch64:
	cmake -S /usr/src/googletest -B $(ARM_BUILD)/googletest -DCMAKE_TOOLCHAIN_FILE=$(ARM_TOOLCHAIN) \
	      -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX=$(abspath $(ARM_BUILD))/target
	cmake --build $(ARM_BUILD)/googletest -j $(JOBS)
	cmake --install $(ARM_BUILD)/googletest > /dev/null
	cmake -S . -B $(ARM_BUILD)/inkband $(OPTIONS) $(NO_TOOLS) -DCMAKE_TOOLCHAIN_FILE=$(ARM_TOOLCHAIN) \
	      -DINKBAND_TARGET_PREFIX=$(abspath $(ARM_BUILD))/target \
	      -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-O2 -DCMAKE_CXX_FLAGS_RELEASE=-O2 \
	      -DINKBAND_WERROR=ON -DINKBAND_TESTS=ON
	cmake --build $(ARM_BUILD)/inkband -j $(JOBS)
	ctest --test-dir $(ARM_BUILD)/inkband --output-on-failure -j $(JOBS) -LE slow

# Installs under PREFIX, staged below DESTDIR when given; the CUPS filter and
# PPD go to CUPS's own folders (cups-config), below DESTDIR as well. A folder
# of its own without the tests, so it needs only the programs' packages and
# gives the same tree whatever ran before. preinstall relinks the programs
# with their installed RUNPATH (cmake/install.cmake).
install:
	cmake -S . -B $(INSTALL_BUILD) $(OPTIONS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(INSTALL_BUILD) -j $(JOBS) --target all preinstall
	DESTDIR="$(DESTDIR)" cmake --install $(INSTALL_BUILD)

# Debian packages (debian/) in $(DEB_BUILD): the tree's files copied into a
# folder of their own, so the build leaves the tree as it was and the .debs
# land beside it.
deb: deps
	rm -rf $(DEB_BUILD) && mkdir -p $(DEB_BUILD)/inkband
	git ls-files -z --cached --others --exclude-standard | \
	    (cd $(DEB_BUILD)/inkband && xargs -0 -I{} sh -c 'mkdir -p "$$(dirname "{}")" && cp -p "$(CURDIR)/{}" "{}"')
	cd $(DEB_BUILD)/inkband && DEB_BUILD_OPTIONS="parallel=$(JOBS)" dpkg-buildpackage -b -us -uc
	cd $(DEB_BUILD) && lintian --info --display-info *.changes | tee lintian.log

# The packages as a user meets them: installed, used (a PDF printed, the CUPS
# filter through cupsfilter, a job to the printer application over IPP,
# each stream decoded), then purged without a trace (tests/deb).
check-deb: deb
	bash tests/deb/install_test.sh $(DEB_BUILD)

# Page benchmarks (never part of check): renders the pages with Ghostscript
# once, halftones them with our own presets (the host library, no renderer
# or program), then prints the library against libtiff PackBits and memcpy.
bench:
	cmake -S . -B $(BENCH_BUILD) $(OPTIONS) -DCMAKE_BUILD_TYPE=Release -DINKBAND_BENCH=ON \
	      -DINKBAND_WITH_MUPDF=OFF -DINKBAND_WITH_LIBGS=OFF -DINKBAND_PRINTER_APP=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target page_bench bench_planes
	bash bench/make-pages.sh $(BENCH_BUILD)/pages $(BENCH_BUILD)/bench/bench_planes
	$(BENCH_BUILD)/bench/page_bench $(BENCH_BUILD)/pages $(BENCH_ARGS)

# Halftoning quality (never part of check): tone error, eye-weighted noise,
# spectra, structure and ramp residuals of every depth and dither method
# against Ghostscript's screens, a plain Floyd-Steinberg and an ideal 256 x 256
# void-and-cluster mask; a markdown report and plots in $(QUALITY_BUILD)/quality.
# -O2: GCC 12's -O3 warns falsely (-Wrestrict) inside std::string.
QUALITY_PYTHON ?= $(shell test -x /usr/bin/python3 && echo /usr/bin/python3 || echo python3)
quality:
	cmake -S . -B $(QUALITY_BUILD) $(OPTIONS) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
	      -DINKBAND_BENCH=ON -DINKBAND_WERROR=ON -DINKBAND_WITH_MUPDF=OFF -DINKBAND_WITH_LIBGS=OFF
	cmake --build $(QUALITY_BUILD) -j $(JOBS) --target quality_bench halftone_bench
	mkdir -p $(QUALITY_BUILD)/quality
	$(QUALITY_BUILD)/bench/quality_bench $(QUALITY_BUILD)/quality > $(QUALITY_BUILD)/quality/quality.csv
	$(QUALITY_PYTHON) bench/quality/report.py $(QUALITY_BUILD)/quality/quality.csv $(QUALITY_BUILD)/quality

# The printer application as an operator meets it (never part of check): a
# 1000-job chaos run with cancels, holds, pauses, printer deletions, hostile
# documents and SIGKILL restarts; chaos-san a 150-job one on the ASan build.
# CHAOS_ARGS passes more (--jobs, --clients, --kills, --seed, --json FILE).
CHAOS_ARGS ?=
chaos:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKBAND_WERROR=ON -DINKBAND_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS) --target inkband_cli inkband_printer_app
	python3 bench/printer-app/chaos.py --build $(BUILD) $(CHAOS_ARGS)

chaos-san:
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DINKBAND_WERROR=ON -DINKBAND_SANITIZE=ON \
	      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(SAN_BUILD) -j $(JOBS) --target inkband_cli inkband_printer_app
	python3 bench/printer-app/chaos.py --build $(SAN_BUILD) --jobs 150 --kills 1 --deletions 3 $(CHAOS_ARGS)

clean:
	rm -rf $(BUILD) $(INSTALL_BUILD) $(SAN_BUILD) $(WIN_BUILD) $(ABI_BUILD) $(BENCH_BUILD) $(QUALITY_BUILD) $(ARM_BUILD) $(TSAN_BUILD) $(TSAN_BUILD)-host $(FUZZ_BUILD) $(DEB_BUILD)
