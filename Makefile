# Thin convenience layer over CMake.
BUILD_DIR ?= build
MSDOS_BUILD_DIR ?= build-msdos
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test build-msdos test-msdos clean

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

clean:
	rm -rf $(BUILD_DIR) $(MSDOS_BUILD_DIR)
