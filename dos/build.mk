# PAIRSIFT.EXE, the MS-DOS program: the program's sources built with g++ -m16
# for real-mode DOS on a 386, linked with the small runtime in dos/.
# Run from the top of the tree: make -f dos/build.mk DOS_BUILD_DIR=build-dos
DOS_BUILD_DIR ?= build-dos
DOS_CXX ?= g++
DOS_OBJCOPY ?= objcopy
DOS_OBJDUMP ?= objdump

# The figures of the MS-DOS profile: 14 bytes a record.
DOS_RECORD_SIZE = 14
# Files listed for removal at Ctrl-C: enough for the scratch files at
# every level of splits, as far as DOS's handles let it fan out; the list
# shares the 64 KB segment with the code. With no threads, the arrays
# sized by the most workers need hold only two.
DOS_MAX_TEMPORARY_FILES = 400
DOS_MAX_WORKERS = 2
# Levels of splits: DOS's handles leave a small fan-out and a partition in
# conventional memory holds about 160 KB, so six levels stop short of a
# file2 of 5 MB; ten go much further while the list above still fits.
DOS_MAX_SPLIT_LEVELS = 10
# Lines looked up at a time, a block that stands on the small stack.
DOS_LOOKUP_BLOCK_LINES = 16
# Lines a cursor steps over at a time to its first, a block on the stack too.
DOS_CURSOR_SKIP_LINES = 16

# -march=i386: no SSE, no prefetches and no vector code (a 386 has none
# to check for).
# -mpreferred-stack-boundary=2: nothing here needs more than 4-byte
# alignment of the stack, and aligning it to 16 in every function that
# calls another cost 1 KB of the segment.
# -fcallgraph-info=su: each frame's size and each call, for the stack check.
# -mregparm=3: arguments in registers, for smaller
# code in the one 64 KB segment; the runtime's helpers (division, atomics,
# memcpy) are built alike, as GCC's calls to them expect. libcall: GCC's
# inline rep movs/stos would address only 16 bits here. The assembler's
# warnings are fatal, since a constant address past 0xFFFF is only warned
# about while it is cut to 16 bits.
DOS_CXXFLAGS = -m16 -march=i386 -mregparm=3 -mpreferred-stack-boundary=2 -std=c++20 -Os -ffreestanding -fno-exceptions -fno-rtti \
	-fno-pic -fno-pie -fno-stack-protector -fno-asynchronous-unwind-tables \
	-fno-threadsafe-statics -fno-use-cxa-atexit -nostdlib \
	-ffunction-sections -fdata-sections -mstringop-strategy=libcall -fcallgraph-info=su \
	-Wall -Wextra -Wa,--fatal-warnings \
	-DPAIRSIFT_RECORD_SIZE=$(DOS_RECORD_SIZE) -DPAIRSIFT_MAX_TEMPORARY_FILES=$(DOS_MAX_TEMPORARY_FILES) \
	-DPAIRSIFT_MAX_WORKERS=$(DOS_MAX_WORKERS) -DPAIRSIFT_BASELINE_ONLY -DPAIRSIFT_MAX_SPLIT_LEVELS=$(DOS_MAX_SPLIT_LEVELS) \
	-DPAIRSIFT_LOOKUP_BLOCK_LINES=$(DOS_LOOKUP_BLOCK_LINES) \
	-DPAIRSIFT_CURSOR_SKIP_LINES=$(DOS_CURSOR_SKIP_LINES) -Isrc -Idos $(DOS_EXTRA_FLAGS)
# The runtime's own memcpy and friends must not turn back into calls to themselves.
DOS_RUNTIME_CXXFLAGS = -fno-tree-loop-distribute-patterns
# The program's files, not the runtime's, are optimised as one at the link:
# calls across files inlined, and what a platform that says "cannot" leaves
# unreachable dropped, which leaves 4 KB more of the segment to the heap
# than file by file. One partition, so that every build gives the same image.
DOS_LTO_FLAGS = -flto -flto-partition=one
# At the link the compiler sees MS-DOS's holds of SIZE_MAX (an input copied
# until storage runs out) reach realloc: a request that fails, and is
# handled as storage running out.
DOS_LINK_FLAGS = -static -no-pie -Wno-alloc-size-larger-than -Wl,-m,elf_i386 -Wl,-T,dos/pairsift.ld -Wl,--gc-sections \
	-Wl,--no-warn-rwx-segments -Wl,--fatal-warnings -Wl,--build-id=none

# The sources every build compiles (src/shared_sources.txt, which CMake
# reads too; "#" starts a comment there), then DOS's own: its platform,
# and the files that say what DOS cannot do (dos_no_*.cpp), in place of
# those that need threads, pipes, runs told apart or swaps of names. One
# run at a time, under names without a run's identity, each report
# written beside its old one; no threads, so no pipeline (the index's
# slices and the report's rounds are built, and one processor keeps each
# to one share); no pipes, so no spill.
DOS_SHARED_SOURCES := $(shell sed -e '/^\#/d' src/shared_sources.txt)
ifeq ($(DOS_SHARED_SOURCES),)
$(error dos/build.mk: no sources read from src/shared_sources.txt)
endif
DOS_PLATFORM_SOURCES = $(foreach job,console files mapping memory names process threads,src/platform/dos/dos_$(job).cpp)
DOS_CANNOT_SOURCES = $(addprefix src/platform/dos/,dos_no_run_names.cpp dos_no_spill.cpp dos_no_spread_pipeline.cpp)
DOS_PROGRAM_SOURCES = src/main.cpp $(DOS_SHARED_SOURCES) $(DOS_PLATFORM_SOURCES) $(DOS_CANNOT_SOURCES)
DOS_RUNTIME_SOURCES = $(filter-out dos/%_test.cpp, $(wildcard dos/*.cpp))
DOS_OBJECTS = $(patsubst src/%.cpp,$(DOS_BUILD_DIR)/src/%.o,$(DOS_PROGRAM_SOURCES)) \
	$(patsubst dos/%.cpp,$(DOS_BUILD_DIR)/dos/%.o,$(DOS_RUNTIME_SOURCES)) \
	$(DOS_BUILD_DIR)/dos/start.o

# The release's version, from CMake's project().
DOS_VERSION := $(shell awk '/^project/ { for (i = 1; i < NF; i++) if ($$i == "VERSION") print $$(i + 1) }' CMakeLists.txt)
DOS_ZIP = $(DOS_BUILD_DIR)/pairsift-$(DOS_VERSION)-msdos.zip
# The zip's time stamps are the last commit's.
ifeq ($(origin SOURCE_DATE_EPOCH),undefined)
SOURCE_DATE_EPOCH := $(shell git log -1 --format=%ct 2>/dev/null)
endif
export SOURCE_DATE_EPOCH

.PHONY: dos dos-v86 dos-zip
dos: $(DOS_BUILD_DIR)/PAIRSIFT.EXE

# For the tests only: the same program acting as under EMM386, where flat
# real mode is not allowed and only the program's own segment is reachable.
dos-v86:
	$(MAKE) -f dos/build.mk DOS_BUILD_DIR=$(DOS_BUILD_DIR)/v86 DOS_EXTRA_FLAGS=-DDOS_ASSUME_VIRTUAL_8086=true

$(DOS_BUILD_DIR)/src/%.o: src/%.cpp $(wildcard src/*.h src/platform/dos/*.h dos/*.h) dos/build.mk
	@mkdir -p $(@D)
	@echo "  CXX $<"
	@rm -f $(@:.o=.ci)
	@$(DOS_CXX) $(DOS_CXXFLAGS) $(DOS_LTO_FLAGS) -c $< -o $@

$(DOS_BUILD_DIR)/dos/%.o: dos/%.cpp $(wildcard src/*.h src/platform/dos/*.h dos/*.h) dos/build.mk
	@mkdir -p $(@D)
	@echo "  CXX $<"
	@$(DOS_CXX) $(DOS_CXXFLAGS) $(DOS_RUNTIME_CXXFLAGS) -c $< -o $@

$(DOS_BUILD_DIR)/dos/start.o: dos/start.S dos/build.mk
	@mkdir -p $(@D)
	$(DOS_CXX) -m16 -march=i386 -Wa,--fatal-warnings -c $< -o $@

# The call graph of the program's code comes from the link, as
# ltrans0.ltrans.ci in the build directory, for the stack check.
$(DOS_BUILD_DIR)/pairsift.elf: $(DOS_OBJECTS) dos/pairsift.ld
	$(DOS_CXX) $(DOS_CXXFLAGS) $(DOS_LTO_FLAGS) $(DOS_LINK_FLAGS) -dumpdir $(DOS_BUILD_DIR)/ -o $@ $(DOS_OBJECTS)

# The DOS zip: the program, this README and the licence with CR LF, at the
# top level, so that PKUNZIP puts them straight into the folder it is given;
# packed the same from every build of a commit (scripts/pack-archive.sh).
dos-zip: $(DOS_ZIP)

$(DOS_ZIP): $(DOS_BUILD_DIR)/PAIRSIFT.EXE README.md LICENSE dos/build.mk scripts/pack-archive.sh
	rm -rf $(DOS_BUILD_DIR)/zip && mkdir -p $(DOS_BUILD_DIR)/zip
	cp $(DOS_BUILD_DIR)/PAIRSIFT.EXE $(DOS_BUILD_DIR)/zip/
	sed 's/\r*$$/\r/' README.md > $(DOS_BUILD_DIR)/zip/README.TXT
	sed 's/\r*$$/\r/' LICENSE > $(DOS_BUILD_DIR)/zip/LICENSE.TXT
	sh scripts/pack-archive.sh $@ $(DOS_BUILD_DIR)/zip

# A string instruction with 16-bit addressing (SI/DI) wraps at 64 KB and
# would corrupt large blocks without a sign: none may be in the image.
# Nothing stops the stack from growing into the heap either: the deepest
# call chain the compiler's call graphs (.ci) show must fit in it.
$(DOS_BUILD_DIR)/PAIRSIFT.EXE: $(DOS_BUILD_DIR)/pairsift.elf dos/check-string-ops.sh dos/check-stack.py
	sh dos/check-string-ops.sh $(DOS_OBJDUMP) $<
	python3 dos/check-stack.py $(DOS_BUILD_DIR) dos/pairsift.ld
	$(DOS_OBJCOPY) -O binary $< $@
