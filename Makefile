# Thin convenience layer over CMake.
BUILD_DIR ?= build
MSDOS_BUILD_DIR ?= build-msdos
WIN32_BUILD_DIR ?= build-win32
WIN64_BUILD_DIR ?= build-win64
SANITIZE_BUILD_DIR ?= build-sanitize
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
FUZZ_PARTITIONED_SECONDS ?= $(shell expr $(FUZZ_SECONDS) / 2)
FUZZ_MEMORY_SECONDS = $(shell expr $(FUZZ_SECONDS) - $(FUZZ_PARTITIONED_SECONDS))
FUZZ_DIR = $(abspath $(FUZZ_BUILD_DIR))
FUZZ_FLAGS = -timeout=10 -max_len=4096 -print_final_stats=1 -dict=$(CURDIR)/fuzz/pairsift.dict
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g
VALGRIND = valgrind --vgdb=no --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite -q
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

PACKAGE_BUILD_DIR ?= build-package
PREFIX ?= /usr/local
DIST_DIR ?= dist
# The static Linux programs: x86-64 and aarch64 are shipped, s390x (big-endian)
# is only tested. build-linux-ARCH for each.
LINUX_BUILD_DIR = build-linux
LINUX_TOOLCHAIN_x86_64 =
LINUX_TOOLCHAIN_aarch64 = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/linux-aarch64.cmake
LINUX_TOOLCHAIN_s390x = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/linux-s390x.cmake
# Debian's names for the shipped processors.
DEB_ARCH_x86_64 = amd64
DEB_ARCH_aarch64 = arm64

# The version is project()'s in CMakeLists.txt and nowhere else.
VERSION := $(shell awk '/^project/ { for (i = 1; i < NF; i++) if ($$i == "VERSION") print $$(i + 1) }' CMakeLists.txt)
# Every time stamp in the packages is the last commit's, so that two builds
# of one commit give the same bytes; gcc, ld, CPack and dpkg honour it.
ifeq ($(origin SOURCE_DATE_EPOCH),undefined)
SOURCE_DATE_EPOCH := $(shell git log -1 --format=%ct 2>/dev/null)
endif
ifneq ($(SOURCE_DATE_EPOCH),)
export SOURCE_DATE_EPOCH
endif

.PHONY: all build run test build-msdos test-msdos windows windows32 windows64 clean bench bench-large
.PHONY: test-windows test-windows32 test-windows64
.PHONY: build-package install package package-deb package-zip package-msdos check-package
.PHONY: linux-x86_64 linux-aarch64 linux-s390x package-deb-arm64 package-tarballs
.PHONY: release check-reproducible test-cross test-cross-aarch64 test-cross-s390x
.PHONY: test-sanitize test-valgrind fuzz bench-flood bench-win32-large dos test-dos bench-cache
DOS_BUILD_DIR ?= build-dos

all: build

build:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The worked example in a scratch directory: console output, then the reports.
run:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS) --target pairsift
	rm -rf $(BUILD_DIR)/example && mkdir -p $(BUILD_DIR)/example
	cp examples/a.txt examples/b.txt $(BUILD_DIR)/example/
	cd $(BUILD_DIR)/example && ../pairsift a.txt b.txt
	@for report in unique1 unique2 common; do \
		echo "==> $(BUILD_DIR)/example/$$report <=="; cat $(BUILD_DIR)/example/$$report; done

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --no-tests=error -j $(JOBS)

# Times pairsift against the tools a user would pick instead and writes the
# table to bench/RESULTS.md; the inputs are generated under $(BUILD_DIR)/bench-data.
# The Windows programs are timed under Wine when their cross compilers are
# there: the 32-bit one (--exe) and the 64-bit one (--exe64).
BENCH_EXE64 = $(shell command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1 && \
	echo --exe64 $(WIN64_BUILD_DIR)/pairsift.exe)
# BENCH_BASELINE=OTHER/pairsift times another build beside this one, which
# the one-core target and the cache counts are judged against, and
# BENCH_BASELINE_EXE=OTHER/pairsift.exe that build's Win32 program under
# Wine; BENCH_ARGS passes more options to bench/run_bench.py. The cache
# counts (cachegrind) are left out with a note where valgrind is missing.
BENCH_OPTIONS = --cachegrind $(if $(BENCH_BASELINE),--baseline $(BENCH_BASELINE)) \
	$(if $(BENCH_BASELINE_EXE),--baseline-exe $(BENCH_BASELINE_EXE)) $(BENCH_ARGS)

bench: build
	if command -v i686-w64-mingw32-g++ >/dev/null; then $(MAKE) windows32; fi
	if command -v x86_64-w64-mingw32-g++ >/dev/null; then $(MAKE) windows64; fi
	python3 bench/run_bench.py --program $(BUILD_DIR)/pairsift --data $(BUILD_DIR)/bench-data \
		--exe $(WIN32_BUILD_DIR)/pairsift.exe $(BENCH_EXE64) $(BENCH_OPTIONS)

# The same with the 10,000,000-line pair added (about 1 GB of input, and the
# peers take minutes).
bench-large: build
	if command -v i686-w64-mingw32-g++ >/dev/null; then $(MAKE) windows32; fi
	if command -v x86_64-w64-mingw32-g++ >/dev/null; then $(MAKE) windows64; fi
	python3 bench/run_bench.py --program $(BUILD_DIR)/pairsift --data $(BUILD_DIR)/bench-data \
		--exe $(WIN32_BUILD_DIR)/pairsift.exe $(BENCH_EXE64) $(BENCH_OPTIONS) --large

# Simulated cache misses of the program on the 1,000,000-line pair, one
# core, under cachegrind, beside BENCH_BASELINE (another build's pairsift)
# when given: counts that do not move with the machine's load.
bench-cache: build
	python3 bench/cache_misses.py --program $(BUILD_DIR)/pairsift --data $(BUILD_DIR)/bench-data \
		$(if $(BENCH_BASELINE),--baseline $(BENCH_BASELINE))

build-msdos:
	cmake -S . -B $(MSDOS_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DPAIRSIFT_TARGET=msdos
	cmake --build $(MSDOS_BUILD_DIR) -j $(JOBS)

test-msdos: build-msdos
	ctest --test-dir $(MSDOS_BUILD_DIR) --output-on-failure -j $(JOBS)

# The whole suite with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer; the first report ends the program that made it.
test-sanitize:
	cmake -S . -B $(SANITIZE_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)"
	cmake --build $(SANITIZE_BUILD_DIR) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --test-dir $(SANITIZE_BUILD_DIR) --output-on-failure -j $(JOBS)

# The end-to-end suite with every run of the program under memcheck. The
# launcher runs this machine's binary, so cases that need native files and
# devices still run; only address space limits are left out.
test-valgrind: build
	PAIRSIFT_LAUNCHER="$(VALGRIND)" PAIRSIFT_LAUNCHER_IS_NATIVE=1 \
		ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) -L 'end_to_end|faults'

# libFuzzer against the model for FUZZ_SECONDS in all, with FUZZ_JOBS
# workers: the in-memory path (pairsift_fuzz), then the partitioned path
# (pairsift_fuzz_partitioned) for FUZZ_PARTITIONED_SECONDS of them. Needs
# clang++ and libclang-rt-14-dev (scripts/install-fault-tools.sh). Found
# inputs go to $(FUZZ_BUILD_DIR)/corpus and corpus-partitioned, crashes to
# $(FUZZ_BUILD_DIR)/crash-* and partitioned-crash-*, the workers' logs to
# $(FUZZ_BUILD_DIR)/run-*.
fuzz:
	cmake -S . -B $(FUZZ_BUILD_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DPAIRSIFT_FUZZ=ON -DPAIRSIFT_TESTS=OFF
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target pairsift_fuzz pairsift_fuzz_partitioned
	mkdir -p $(FUZZ_DIR)/corpus $(FUZZ_DIR)/corpus-partitioned
	fuzz/run.sh $(FUZZ_DIR)/fuzz/pairsift_fuzz $(FUZZ_MEMORY_SECONDS) $(FUZZ_JOBS) $(FUZZ_DIR)/run-memory \
		$(FUZZ_FLAGS) -artifact_prefix=$(FUZZ_DIR)/ $(FUZZ_DIR)/corpus $(CURDIR)/fuzz/corpus
	fuzz/run.sh $(FUZZ_DIR)/fuzz/pairsift_fuzz_partitioned $(FUZZ_PARTITIONED_SECONDS) $(FUZZ_JOBS) \
		$(FUZZ_DIR)/run-partitioned $(FUZZ_FLAGS) -artifact_prefix=$(FUZZ_DIR)/partitioned- \
		$(FUZZ_DIR)/corpus-partitioned $(FUZZ_DIR)/corpus $(CURDIR)/fuzz/corpus

# Hash flooding: lines built to collide under the hash with a known key.
bench-flood: build
	bench/flood/run.sh $(BUILD_DIR)/bench/flood $(BUILD_DIR)/pairsift

# The Windows program under Wine on a pair of 3 GB files (generated under
# $(BUILD_DIR)/bench-data, 6 GB, plus as much again for the run), beside
# the Linux build: the same reports, and the times of both.
bench-win32-large: build windows32
	bench/win32_large.sh $(BUILD_DIR)/pairsift $(WIN32_BUILD_DIR)/pairsift.exe $(BUILD_DIR)/bench-data

# The Windows console programs, cross-built with MinGW-w64 from the same
# sources: the 32-bit one (i686, PE32) in $(WIN32_BUILD_DIR) and the 64-bit
# one (x86-64, PE32+) in $(WIN64_BUILD_DIR). Both print the figures of the
# Win32 record layout.
windows: windows32 windows64

windows32:
	cmake -S . -B $(WIN32_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DPAIRSIFT_TESTS=OFF \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake
	cmake --build $(WIN32_BUILD_DIR) -j $(JOBS)

windows64:
	cmake -S . -B $(WIN64_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DPAIRSIFT_TESTS=OFF \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-x86_64.cmake
	cmake --build $(WIN64_BUILD_DIR) -j $(JOBS)

# The end-to-end tests of the Linux build, run against each .exe under
# Wine: the 32-bit one under wine32, the 64-bit one under wine64.
test-windows: test-windows32 test-windows64

test-windows32: windows32 build
	scripts/test-windows.sh $(CURDIR)/$(BUILD_DIR) $(CURDIR)/$(WIN32_BUILD_DIR)/pairsift.exe win32

test-windows64: windows64 build
	scripts/test-windows.sh $(CURDIR)/$(BUILD_DIR) $(CURDIR)/$(WIN64_BUILD_DIR)/pairsift.exe win64

# PAIRSIFT.EXE, the MS-DOS program, built with g++ -m16 and the runtime in dos/.
dos:
	$(MAKE) -f dos/build.mk DOS_BUILD_DIR=$(DOS_BUILD_DIR) dos

# The end-to-end cases against PAIRSIFT.EXE in one DOSBox session, checked
# against the Linux build of the MS-DOS profile; first flat real mode under
# Bochs, which enforces the segment limits DOSBox ignores.
test-dos: dos build-msdos
	sh dos/bochs/run.sh $(DOS_BUILD_DIR)/bochs
	$(MAKE) -f dos/build.mk DOS_BUILD_DIR=$(DOS_BUILD_DIR) dos-v86
	scripts/test-dos.sh $(CURDIR)/$(MSDOS_BUILD_DIR)/pairsift $(CURDIR)/$(DOS_BUILD_DIR)/PAIRSIFT.EXE

# Release build without the tests, the one that is installed and packed.
build-package:
	cmake -S . -B $(PACKAGE_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DPAIRSIFT_TESTS=OFF
	cmake --build $(PACKAGE_BUILD_DIR) -j $(JOBS)

# make install PREFIX=/opt/pairsift; DESTDIR stages the files elsewhere.
install: build-package
	DESTDIR="$(DESTDIR)" cmake --install $(PACKAGE_BUILD_DIR) --prefix "$(PREFIX)"

# The packages end up in $(PACKAGE_BUILD_DIR): the two .debs (amd64, arm64),
# the two Linux tarballs (x86-64, aarch64), the Windows zip and the MS-DOS zip.
# One after another: several of them build in the same directories.
package:
	$(MAKE) package-deb
	$(MAKE) package-deb-arm64
	$(MAKE) package-tarballs
	$(MAKE) package-zip
	$(MAKE) package-msdos

# The static Linux programs, one build directory each; the aarch64 and
# s390x ones are cross-built with Debian's cross compilers.
linux-x86_64 linux-aarch64 linux-s390x: linux-%:
	cmake -S . -B $(LINUX_BUILD_DIR)-$* -DCMAKE_BUILD_TYPE=Release -DPAIRSIFT_TESTS=OFF -DPAIRSIFT_STATIC=ON \
		$(LINUX_TOOLCHAIN_$*)
	cmake --build $(LINUX_BUILD_DIR)-$* -j $(JOBS) --target pairsift

# Both .debs pack a static program by the same install rules as make install.
package-deb:
	sh scripts/install-package-tools.sh deb
	$(MAKE) linux-x86_64
	$(call pack_deb,x86_64)

package-deb-arm64:
	sh scripts/install-package-tools.sh deb
	bash scripts/install-cross-tools.sh
	$(MAKE) linux-aarch64
	$(call pack_deb,aarch64)

# pack_deb ARCH: CPack's .deb from build-linux-ARCH, into $(PACKAGE_BUILD_DIR).
# CPack takes the modes of the folders it stages and of the members of the
# .deb from the umask: a fixed one, so that no builder's reaches the package.
define pack_deb
	cd $(LINUX_BUILD_DIR)-$(1) && umask 022 && cpack -G DEB
	mkdir -p $(PACKAGE_BUILD_DIR)
	cp $(LINUX_BUILD_DIR)-$(1)/pairsift_$(VERSION)_$(DEB_ARCH_$(1)).deb $(PACKAGE_BUILD_DIR)/
endef

# pairsift-VERSION-linux-ARCH.tar.gz: one folder holding the stripped
# program, its man page (with the version), this README and the licence.
package-tarballs:
	sh scripts/install-package-tools.sh deb
	bash scripts/install-cross-tools.sh
	$(MAKE) linux-x86_64 linux-aarch64
	$(call pack_tarball,x86_64)
	$(call pack_tarball,aarch64)

define pack_tarball
	rm -rf $(LINUX_BUILD_DIR)-$(1)/stage $(LINUX_BUILD_DIR)-$(1)/tarball
	cmake --install $(LINUX_BUILD_DIR)-$(1) --prefix $(CURDIR)/$(LINUX_BUILD_DIR)-$(1)/stage --strip
	mkdir -p $(LINUX_BUILD_DIR)-$(1)/tarball/pairsift-$(VERSION)-linux-$(1) $(PACKAGE_BUILD_DIR)
	cd $(LINUX_BUILD_DIR)-$(1)/stage && cp bin/pairsift share/man/man1/pairsift.1 \
		share/doc/pairsift/README.md share/doc/pairsift/LICENSE ../tarball/pairsift-$(VERSION)-linux-$(1)/
	sh scripts/pack-archive.sh $(PACKAGE_BUILD_DIR)/pairsift-$(VERSION)-linux-$(1).tar.gz \
		$(LINUX_BUILD_DIR)-$(1)/tarball/pairsift-$(VERSION)-linux-$(1) top
endef

# The Windows zip: the 64-bit program as pairsift.exe, the 32-bit one as
# pairsift32.exe, packed from the 64-bit build.
package-zip:
	sh scripts/install-package-tools.sh zip
	@for compiler in i686-w64-mingw32-g++ x86_64-w64-mingw32-g++; do \
		command -v $$compiler >/dev/null 2>&1 || { \
		echo "make package-zip: the Windows tools are missing: no $$compiler" >&2; exit 1; }; done
	$(MAKE) windows
	cmake -S . -B $(WIN64_BUILD_DIR) -DPAIRSIFT_WIN32_PROGRAM=$(CURDIR)/$(WIN32_BUILD_DIR)/pairsift.exe
	rm -rf $(WIN64_BUILD_DIR)/zip
	cmake --install $(WIN64_BUILD_DIR) --prefix $(CURDIR)/$(WIN64_BUILD_DIR)/zip/pairsift-$(VERSION)-win32
	mkdir -p $(PACKAGE_BUILD_DIR)
	sh scripts/pack-archive.sh $(PACKAGE_BUILD_DIR)/pairsift-$(VERSION)-win32.zip \
		$(WIN64_BUILD_DIR)/zip/pairsift-$(VERSION)-win32 top

package-msdos:
	bash scripts/install-dos-tools.sh
	$(MAKE) -f dos/build.mk DOS_BUILD_DIR=$(DOS_BUILD_DIR) dos-zip
	mkdir -p $(PACKAGE_BUILD_DIR)
	cp $(DOS_BUILD_DIR)/pairsift-*-msdos.zip $(PACKAGE_BUILD_DIR)/

# Lints the man page, checks every package and the tarballs' programs, then
# installs, runs and removes the amd64 .deb (as root).
check-package:
	sh scripts/check-package.sh

# Every artifact of the release into $(DIST_DIR), with SHA256SUMS beside them.
RELEASE_FILES = pairsift-$(VERSION)-linux-x86_64.tar.gz pairsift-$(VERSION)-linux-aarch64.tar.gz \
	pairsift_$(VERSION)_amd64.deb pairsift_$(VERSION)_arm64.deb \
	pairsift-$(VERSION)-win32.zip pairsift-$(VERSION)-msdos.zip

release:
	@[ -n "$(SOURCE_DATE_EPOCH)" ] || { echo "make release: no SOURCE_DATE_EPOCH and no git history to take it from" >&2; exit 1; }
	$(MAKE) package
	rm -rf $(DIST_DIR) && mkdir -p $(DIST_DIR)
	cd $(PACKAGE_BUILD_DIR) && cp $(RELEASE_FILES) $(CURDIR)/$(DIST_DIR)/
	cd $(DIST_DIR) && LC_ALL=C sha256sum $(sort $(RELEASE_FILES)) >SHA256SUMS
	cd $(DIST_DIR) && sha256sum -c SHA256SUMS

# make release twice, in two fresh clones of the last commit, and every
# artifact compared byte for byte.
check-reproducible:
	sh scripts/check-reproducible.sh

# The end-to-end suite, both passes, and the fault cases against the
# aarch64 program and the s390x one (big-endian, tested only) under
# qemu-user, then the partitioned path each takes as memory runs short.
test-cross: test-cross-aarch64 test-cross-s390x

test-cross-aarch64 test-cross-s390x: test-cross-%: build
	bash scripts/install-cross-tools.sh
	$(MAKE) linux-$*
	cmake --build $(LINUX_BUILD_DIR)-$* -j $(JOBS) --target pairsift_partitioned pairsift_short_wait \
		pairsift_partitioned_short_wait
	scripts/test-cross.sh $(CURDIR)/$(BUILD_DIR) $(CURDIR)/$(LINUX_BUILD_DIR)-$* $*

clean:
	rm -rf $(BUILD_DIR) $(MSDOS_BUILD_DIR) $(PACKAGE_BUILD_DIR) $(WIN32_BUILD_DIR) $(WIN64_BUILD_DIR) \
		$(SANITIZE_BUILD_DIR) $(FUZZ_BUILD_DIR) $(DOS_BUILD_DIR) $(LINUX_BUILD_DIR)-x86_64 \
		$(LINUX_BUILD_DIR)-aarch64 $(LINUX_BUILD_DIR)-s390x $(DIST_DIR)
