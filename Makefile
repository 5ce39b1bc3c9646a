# Thin convenience layer over CMake.
BUILD_DIR ?= build
MSDOS_BUILD_DIR ?= build-msdos
WIN32_BUILD_DIR ?= build-win32
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

PACKAGE_BUILD_DIR ?= build-package
PREFIX ?= /usr/local

.PHONY: all build run test build-msdos test-msdos windows test-windows clean
.PHONY: build-package install package package-deb package-zip check-package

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

# The 32-bit Windows console program, cross-built with MinGW-w64.
windows:
	cmake -S . -B $(WIN32_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DPAIRSIFT_TESTS=OFF \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake
	cmake --build $(WIN32_BUILD_DIR) -j $(JOBS)

# The end-to-end tests of the Linux build, run against the .exe under Wine.
test-windows: windows build
	scripts/test-windows.sh $(CURDIR)/$(BUILD_DIR) $(CURDIR)/$(WIN32_BUILD_DIR)/pairsift.exe

# Release build without the tests, the one that is installed and packed.
build-package:
	cmake -S . -B $(PACKAGE_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DPAIRSIFT_TESTS=OFF
	cmake --build $(PACKAGE_BUILD_DIR) -j $(JOBS)

# make install PREFIX=/opt/pairsift; DESTDIR stages the files elsewhere.
install: build-package
	DESTDIR="$(DESTDIR)" cmake --install $(PACKAGE_BUILD_DIR) --prefix "$(PREFIX)"

# Both packages end up in $(PACKAGE_BUILD_DIR): the .deb and the Windows zip.
package: package-deb package-zip

package-deb:
	sh scripts/install-package-tools.sh deb
	$(MAKE) build-package
	cd $(PACKAGE_BUILD_DIR) && cpack -G DEB

package-zip:
	sh scripts/install-package-tools.sh zip
	@command -v i686-w64-mingw32-g++ >/dev/null 2>&1 || { \
		echo "make package-zip: the Windows tools are missing: no i686-w64-mingw32-g++" >&2; exit 1; }
	$(MAKE) windows
	cd $(WIN32_BUILD_DIR) && cpack -G ZIP -B $(CURDIR)/$(PACKAGE_BUILD_DIR)

# Lints the man page, then installs, runs and removes the .deb (as root).
check-package:
	sh scripts/check-package.sh

clean:
	rm -rf $(BUILD_DIR) $(MSDOS_BUILD_DIR) $(PACKAGE_BUILD_DIR) $(WIN32_BUILD_DIR)
