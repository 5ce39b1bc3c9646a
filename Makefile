# Thin convenience layer over CMake.
BUILD_DIR ?= build
MSDOS_BUILD_DIR ?= build-msdos
SANITIZE_BUILD_DIR ?= build-sanitize
FUZZ_BUILD_DIR ?= build-fuzz
FLOOD_BUILD_DIR ?= build-flood
FUZZ_SECONDS ?= 60
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g
VALGRIND = valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite -q
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test build-msdos test-msdos test-sanitize test-valgrind fuzz bench-flood clean

all: build

build:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The worked example in a scratch directory: console output, then the reports.
run: build
	rm -rf $(BUILD_DIR)/example && mkdir -p $(BUILD_DIR)/example
	cp examples/a.txt examples/b.txt $(BUILD_DIR)/example/
	cd $(BUILD_DIR)/example && ../pairsift a.txt b.txt
	@for report in unique1 unique2 common; do \
		echo "==> $(BUILD_DIR)/example/$$report <=="; cat $(BUILD_DIR)/example/$$report; done

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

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
		ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) -R '^(Pairsift|Faults)\.'

# libFuzzer against the model for FUZZ_SECONDS; needs clang++ and
# libclang-rt-14-dev (scripts/install-fault-tools.sh). Found inputs go to
# $(FUZZ_BUILD_DIR)/corpus, crashes to $(FUZZ_BUILD_DIR)/crash-*.
fuzz:
	cmake -S fuzz -B $(FUZZ_BUILD_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS)
	mkdir -p $(FUZZ_BUILD_DIR)/corpus
	$(FUZZ_BUILD_DIR)/pairsift_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -max_len=4096 \
		-print_final_stats=1 -dict=fuzz/pairsift.dict -artifact_prefix=$(FUZZ_BUILD_DIR)/ \
		$(FUZZ_BUILD_DIR)/corpus fuzz/corpus

# Hash flooding: lines built to collide under the hash with a known key.
bench-flood: build
	cmake -S bench/flood -B $(FLOOD_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(FLOOD_BUILD_DIR) -j $(JOBS)
	bench/flood/run.sh $(FLOOD_BUILD_DIR) $(BUILD_DIR)/pairsift

clean:
	rm -rf $(BUILD_DIR) $(MSDOS_BUILD_DIR) $(SANITIZE_BUILD_DIR) $(FUZZ_BUILD_DIR) $(FLOOD_BUILD_DIR)
