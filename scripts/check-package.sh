#!/bin/sh
# Checks the packages as a user meets them: lints the man page, builds the
# two .debs, the two Linux tarballs and the Windows and MS-DOS zips, checks
# the kinds of the two Windows programs in the zip (objdump -p) and of the
# tarballs' programs (readelf: processor, static, usage run natively or
# under qemu-user), installs the amd64 .deb with dpkg, runs the installed
# pairsift on the examples, reads its man page, removes it and checks that
# nothing is left behind. Runs as root (dpkg -i); installs what it needs.
set -eu

cd "$(dirname "$0")/.."
root=$(pwd)
# The version is project()'s in CMakeLists.txt and nowhere else.
version=$(sed -n 's/^project(pairsift VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
    echo "check-package: no version in the project() line of CMakeLists.txt" >&2
    exit 1
fi
deb=build-package/pairsift_${version}_amd64.deb
deb_arm64=build-package/pairsift_${version}_arm64.deb
zip=build-package/pairsift-${version}-win32.zip
dos_zip=build-package/pairsift-${version}-msdos.zip
# The middle line of the closing banner.
CREDIT_LINE="By the pairsift authors"

passed=0
failed=0
skipped=0
pass() { passed=$((passed + 1)); echo "ok: $1"; }
fail() { failed=$((failed + 1)); echo "FAILED: $1"; }
check() { # check DESCRIPTION COMMAND...
    what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
finish() {
    echo "check-package: $passed passed, $failed failed, $skipped skipped"
    [ "$failed" -eq 0 ]
}

if [ "$(id -u)" -ne 0 ]; then
    echo "check-package: must run as root (it installs and removes the .deb)" >&2
    exit 1
fi

sh scripts/install-package-tools.sh deb man

scratch=$(mktemp -d)
installed_here=no
cleanup() {
    # A failed run must not leave the package on the machine.
    if [ "$installed_here" = yes ] && dpkg -s pairsift >/dev/null 2>&1; then
        dpkg -P pairsift >/dev/null 2>&1 || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

# --- the man page -------------------------------------------------------
lint_quiet() { # the formatter must print nothing at all
    out=$("$@" 2>&1) || return 1
    [ -z "$out" ] || { printf '%s\n' "$out"; return 1; }
}
check "groff -man -ww -z prints nothing" lint_quiet groff -man -ww -z man/pairsift.1
check "groff -Tutf8 prints nothing" lint_quiet groff -man -ww -z -Tutf8 man/pairsift.1
check "groff -Tascii prints nothing" lint_quiet groff -man -ww -z -Tascii man/pairsift.1

man_renders() { # man -l must render the page with its sections, warning-free
    LC_ALL=C MANWIDTH=80 MANPAGER=cat man -l man/pairsift.1 >"$scratch/man.txt" 2>"$scratch/man.err" || return 1
    [ ! -s "$scratch/man.err" ] || { cat "$scratch/man.err"; return 1; }
    for section in NAME SYNOPSIS DESCRIPTION REPORTS "EXIT STATUS" FILES NOTES EXAMPLES; do
        grep -q "^$section\$" "$scratch/man.txt" || { echo "no section $section"; return 1; }
    done
    grep -q "pairsift - compare two text files as sets of lines" "$scratch/man.txt"
}
check "man -l renders every section" man_renders

statuses_documented() { # every status the program has is in EXIT STATUS
    sed -n '/^EXIT STATUS$/,/^FILES$/p' "$scratch/man.txt" >"$scratch/status.txt"
    for status in 0 246 247 248 250 251 252 255; do
        grep -Eq "^ +$status +[A-Z]" "$scratch/status.txt" || { echo "status $status missing"; return 1; }
    done
}
check "man page lists every exit status" statuses_documented

readme_statuses_documented() { # the README's status table holds no status the page lacks
    statuses=$(sed -n 's/^| \([0-9][0-9]*\) |.*/\1/p' README.md)
    [ -n "$statuses" ] || { echo "no status table in README.md"; return 1; }
    for status in $statuses; do
        grep -Eq "^ +$status +[A-Z]" "$scratch/status.txt" || { echo "README's status $status missing"; return 1; }
    done
}
check "man page lists every exit status of the README" readme_statuses_documented

# --- building the packages ----------------------------------------------
# Each target's log is shown only when it fails.
for target in package-deb package-deb-arm64 package-tarballs package-zip package-msdos; do
    if make --no-print-directory "$target" >"$scratch/$target.log" 2>&1; then
        pass "make $target"
    else
        tail -n 30 "$scratch/$target.log"
        fail "make $target"
    fi
done

deb_fields() {
    [ -f "$deb" ] || { echo "no $deb"; return 1; }
    [ "$(dpkg-deb -f "$deb" Package)" = pairsift ] &&
        [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] &&
        [ "$(dpkg-deb -f "$deb" Maintainer)" = "the pairsift authors" ] &&
        [ "$(dpkg-deb -f "$deb" Section)" = utils ] || { dpkg-deb -I "$deb"; return 1; }
    # The Depends field must be what dpkg-shlibdeps finds for the binary.
    dpkg-deb -x "$deb" "$scratch/deb-tree"
    if file "$scratch/deb-tree/usr/bin/pairsift" | grep -q 'statically linked'; then
        [ -z "$(dpkg-deb -f "$deb" Depends)" ]
    else
        dpkg-deb -f "$deb" Depends | grep -q 'libc6'
    fi
}
check ".deb has name, version, maintainer, section and dependencies" deb_fields

# The arm64 package: the same fields and the same files as the amd64 one,
# for arm64, with a static aarch64 program and so no dependencies.
deb_arm64_fields() {
    [ -f "$deb_arm64" ] || { echo "no $deb_arm64"; return 1; }
    [ "$(dpkg-deb -f "$deb_arm64" Architecture)" = arm64 ] || { dpkg-deb -I "$deb_arm64"; return 1; }
    for field in Package Version Maintainer Section Priority Description; do
        [ "$(dpkg-deb -f "$deb_arm64" "$field")" = "$(dpkg-deb -f "$deb" "$field")" ] ||
            { echo "arm64 .deb's $field differs from the amd64 one's"; return 1; }
    done
    [ -z "$(dpkg-deb -f "$deb_arm64" Depends)" ] || { echo "Depends: $(dpkg-deb -f "$deb_arm64" Depends)"; return 1; }
    dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' >"$scratch/amd64-files.txt"
    dpkg-deb -c "$deb_arm64" | awk '{ print $1, $2, $6 }' >"$scratch/arm64-files.txt"
    diff "$scratch/amd64-files.txt" "$scratch/arm64-files.txt" || return 1
    dpkg-deb -x "$deb_arm64" "$scratch/deb-arm64-tree"
    elf_kind "$scratch/deb-arm64-tree/usr/bin/pairsift" AArch64
}

# elf_kind PROGRAM MACHINE: an executable ELF file for MACHINE (as readelf
# names it), statically linked: no program interpreter and no dynamic section.
elf_kind() {
    [ -f "$1" ] || { echo "no $1"; return 1; }
    LC_ALL=C readelf -h "$1" >"$scratch/elf.txt" || return 1
    grep -Eq "^ +Type: +EXEC " "$scratch/elf.txt" || { grep 'Type:' "$scratch/elf.txt"; return 1; }
    grep -Eq "^ +Machine: +$2\$" "$scratch/elf.txt" || { grep 'Machine:' "$scratch/elf.txt"; return 1; }
    ! LC_ALL=C readelf -l "$1" | grep -q 'Requesting program interpreter' || { echo "$1 is dynamically linked"; return 1; }
    LC_ALL=C readelf -d "$1" | grep -q 'There is no dynamic section' || { echo "$1 has a dynamic section"; return 1; }
    file "$1" | grep -q 'statically linked' || { file "$1"; return 1; }
}
check "arm64 .deb has the amd64 one's fields and files, a static aarch64 program and no dependencies" deb_arm64_fields

# run_usage LAUNCHER PROGRAM: run with no argument in an empty directory, it
# prints the usage and exits 255, leaving nothing behind.
run_usage() {
    dir=$(mktemp -d "$scratch/usage.XXXXXX")
    status=0
    # shellcheck disable=SC2086
    (cd "$dir" && exec $1 "$2" >stdout) || status=$?
    [ "$status" -eq 255 ] || { echo "status $status"; return 1; }
    [ "$(ls "$dir")" = stdout ] || { echo "files made: $(ls "$dir")"; return 1; }
    printf 'USAGE :: pairsift file1 file2\r\n' >"$dir/usage-line"
    head -n 1 "$dir/stdout" | cmp - "$dir/usage-line"
}

# tarball_program ARCH MACHINE QEMU: the tarball unpacks into one folder of
# its own name holding the program, the man page with the version, this
# README and the licence, all owned by root; the program is static, for
# ARCH, and runs its usage natively on that processor, else under QEMU.
tarball_program() {
    arch=$1 machine=$2 qemu=$3
    name=pairsift-${version}-linux-$arch
    tarball=build-package/$name.tar.gz
    [ -f "$tarball" ] || { echo "no $tarball"; return 1; }
    listing=$(tar -tzf "$tarball" | LC_ALL=C sort | tr '\n' ' ')
    [ "$listing" = "$name/ $name/LICENSE $name/README.md $name/pairsift $name/pairsift.1 " ] ||
        { echo "$tarball holds: $listing"; return 1; }
    owners=$(tar -tvzf "$tarball" --numeric-owner | awk '{ print $2 }' | sort -u)
    [ "$owners" = 0/0 ] || { echo "owners: $owners"; return 1; }
    dir=$scratch/tarball-$arch
    mkdir "$dir"
    tar -xzf "$tarball" -C "$dir" || return 1
    cmp README.md "$dir/$name/README.md" && cmp LICENSE "$dir/$name/LICENSE" || return 1
    grep -q "^\.TH .*\"pairsift $version\"" "$dir/$name/pairsift.1" || { echo "man page without the version"; return 1; }
    [ -x "$dir/$name/pairsift" ] || { echo "$name/pairsift is not executable"; return 1; }
    elf_kind "$dir/$name/pairsift" "$machine" || return 1
    if [ "$(uname -m)" = "$arch" ]; then
        launcher=""
    else
        launcher=$(command -v "$qemu") || { echo "no $qemu to run the $arch program (scripts/install-cross-tools.sh)"; return 1; }
    fi
    run_usage "$launcher" "$dir/$name/pairsift"
}
check "x86-64 tarball: its files, and a static x86-64 program that shows its usage" \
    tarball_program x86_64 'Advanced Micro Devices X86-64' qemu-x86_64
check "aarch64 tarball: its files, and a static aarch64 program that shows its usage" \
    tarball_program aarch64 AArch64 qemu-aarch64

# Every line of each named text in directory $1 ends in CR LF.
crlf_throughout() {
    dir=$1
    shift
    cr=$(printf '\r')
    for text in "$@"; do
        lines=$(wc -l <"$dir/$text")
        [ "$lines" -gt 0 ] && [ "$(LC_ALL=C grep -c "$cr\$" "$dir/$text")" -eq "$lines" ] ||
            { echo "$text: not CR LF throughout"; return 1; }
    done
}

zip_dir="$scratch/zip/pairsift-${version}-win32"
zip_contents() {
    [ -f "$zip" ] || { echo "no $zip"; return 1; }
    mkdir "$scratch/zip"
    (cd "$scratch/zip" && cmake -E tar xf "$root/$zip") || return 1
    [ "$(cd "$zip_dir" && LC_ALL=C ls | tr '\n' ' ')" = "LICENSE.txt README.txt pairsift.exe pairsift32.exe " ] ||
        { ls -R "$scratch/zip"; return 1; }
    # Notepad on old Windows needs CR LF: every line must end in one.
    crlf_throughout "$zip_dir" README.txt LICENSE.txt
}
check "zip holds pairsift.exe, pairsift32.exe, README.txt and LICENSE.txt with CR LF" zip_contents

# The DLLs a program may import: Windows' own, none of the MinGW runtime's
# (libstdc++-6, libgcc_s_*, libwinpthread-1), which a user does not have.
WINDOWS_DLLS="kernel32.dll msvcrt.dll advapi32.dll ntdll.dll user32.dll shell32.dll ws2_32.dll bcrypt.dll"

# pe_kind EXE PREFIX FORMAT MAGIC FILE_TEXT: the PE headers as the MinGW
# binutils of PREFIX read them: object format, optional header magic,
# console subsystem, and imports only of Windows' own DLLs.
pe_kind() {
    exe=$1 prefix=$2 format=$3 magic=$4 file_text=$5
    [ -f "$exe" ] || { echo "no $exe"; return 1; }
    file "$exe" | grep -q "$file_text" || { file "$exe"; return 1; }
    objdump=$(command -v "$prefix-objdump") || { echo "no $prefix-objdump (binutils-mingw-w64)"; return 1; }
    "$objdump" -p "$exe" >"$scratch/pe.txt" || return 1
    grep -q "file format $format\$" "$scratch/pe.txt" || { grep 'file format' "$scratch/pe.txt"; return 1; }
    grep -Eq "^Magic[[:space:]]+$magic[[:space:]]" "$scratch/pe.txt" || { grep '^Magic' "$scratch/pe.txt"; return 1; }
    grep -Eq '^Subsystem[[:space:]]+00000003[[:space:]]+\(Windows CUI\)' "$scratch/pe.txt" ||
        { grep '^Subsystem' "$scratch/pe.txt"; return 1; }
    dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' "$scratch/pe.txt" | tr 'A-Z' 'a-z')
    [ -n "$dlls" ] || { echo "$exe: no imports found"; return 1; }
    for dll in $dlls; do
        case " $WINDOWS_DLLS " in
        *" $dll "*) ;;
        *) echo "$exe imports $dll, which is not Windows' own"; return 1 ;;
        esac
    done
}
check "zip's pairsift.exe is a PE32+ x86-64 console program importing only Windows' DLLs" \
    pe_kind "$zip_dir/pairsift.exe" x86_64-w64-mingw32 pei-x86-64 020b 'PE32+ executable (console) x86-64'
check "zip's pairsift32.exe is a PE32 i386 console program importing only Windows' DLLs" \
    pe_kind "$zip_dir/pairsift32.exe" i686-w64-mingw32 pei-i386 010b 'PE32 executable (console) Intel 80386'
large_address_aware() { # the 32-bit program may use 4 GiB on 64-bit Windows
    i686-w64-mingw32-objdump -p "$zip_dir/pairsift32.exe" | grep -q 'large address aware' ||
        { echo "pairsift32.exe is not large-address-aware"; return 1; }
}
check "zip's pairsift32.exe is large-address-aware" large_address_aware

dos_zip_contents() {
    [ -f "$dos_zip" ] || { echo "no $dos_zip"; return 1; }
    dir="$scratch/dos-zip"
    mkdir "$dir"
    (cd "$dir" && cmake -E tar xf "$root/$dos_zip") || return 1
    [ "$(cd "$dir" && LC_ALL=C ls | tr '\n' ' ')" = "LICENSE.TXT PAIRSIFT.EXE README.TXT " ] || { ls -R "$dir"; return 1; }
    [ "$(head -c 2 "$dir/PAIRSIFT.EXE")" = MZ ] || { echo "PAIRSIFT.EXE: no MZ header"; return 1; }
    crlf_throughout "$dir" README.TXT LICENSE.TXT
}
check "MS-DOS zip holds PAIRSIFT.EXE, README.TXT and LICENSE.TXT with CR LF" dos_zip_contents

if [ ! -f "$deb" ]; then
    finish
    exit 1
fi

# --- installing, using and removing the .deb ----------------------------
if dpkg -s pairsift >/dev/null 2>&1; then
    echo "note: an earlier pairsift package is installed; dpkg -i replaces it"
fi
if grep -qs 'path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
    echo "note: dpkg on this machine is told to drop man pages (/etc/dpkg/dpkg.cfg.d)"
fi

installed_here=yes
check "dpkg -i installs the package" dpkg -i "$deb"

installed_files() {
    dpkg -L pairsift >"$scratch/files.txt" || return 1
    for path in /usr/bin/pairsift /usr/share/man/man1/pairsift.1 \
        /usr/share/doc/pairsift/README.md /usr/share/doc/pairsift/LICENSE \
        /usr/share/doc/pairsift/copyright; do
        grep -qx "$path" "$scratch/files.txt" && [ -f "$path" ] || { echo "missing $path"; return 1; }
    done
    [ "$(command -v pairsift)" = /usr/bin/pairsift ] || echo "note: pairsift on PATH is $(command -v pairsift), testing /usr/bin/pairsift"
}
check "dpkg -L lists the program, the man page and the docs" installed_files

crlf() { printf '%s\r\n' "$@"; }
tab_crlf() { printf '%s\t%s\r\n' "$@"; }

worked_example() {
    mkdir "$scratch/run" "$scratch/expected" || return 1
    cp examples/a.txt examples/b.txt "$scratch/run/" || return 1
    status=0
    (cd "$scratch/run" && /usr/bin/pairsift a.txt b.txt >stdout) || status=$?
    [ "$status" -eq 0 ] || { echo "status $status"; return 1; }
    { crlf "Lines unique to a.txt" ""; tab_crlf 3 cherry; } >"$scratch/expected/unique1"
    { crlf "Lines unique to b.txt" ""; tab_crlf 1 date; } >"$scratch/expected/unique2"
    {
        crlf "Lines common to both a.txt and b.txt" "1st line in set is from a.txt" \
            "2nd lines on in set are matching lines from b.txt" "Sets are delineated by blank lines" ""
        tab_crlf 0 apple 2 apple 3 APPLE
        crlf ""
        tab_crlf 1 Banana 0 banana
    } >"$scratch/expected/common"
    crlf "105 bytes used to handle 4 lines in a.txt" "108 bytes used to handle 4 lines in b.txt" "" \
        "PAIRSIFT for WinNT, Win95 & WFW DOS Windows, and MS-DOS" "$CREDIT_LINE" \
        "07 Dec. 1996 - V1R0" >"$scratch/expected/stdout"
    for output in unique1 unique2 common stdout; do
        cmp "$scratch/expected/$output" "$scratch/run/$output" || return 1
    done
}
check "installed pairsift writes the worked example's reports and statistics" worked_example

check "installed pairsift without arguments shows usage and exits 255" run_usage "" /usr/bin/pairsift

man_finds_page() {
    [ "$(man -w pairsift)" = /usr/share/man/man1/pairsift.1 ] || { man -w pairsift; return 1; }
    LC_ALL=C MANWIDTH=80 MANPAGER=cat man pairsift >"$scratch/installed-man.txt" 2>&1 || return 1
    grep -q "pairsift - compare two text files as sets of lines" "$scratch/installed-man.txt" || return 1
    # The installed page's footer carries the version the build was given.
    tail -n 1 "$scratch/installed-man.txt" | grep -q "pairsift $version" ||
        { tail -n 1 "$scratch/installed-man.txt"; return 1; }
}
check "man pairsift finds the page, with the version in its footer" man_finds_page

check "dpkg -r removes the package" dpkg -r pairsift
installed_here=no

nothing_left() {
    status=$(dpkg-query -W -f='${db:Status-Status}' pairsift 2>/dev/null || echo not-installed)
    [ "$status" = not-installed ] || { echo "package status $status"; return 1; }
    left=0
    while read -r path; do
        case $path in
        # Directories that other packages own stay; the package's own go.
        / | /usr | /usr/bin | /usr/share | /usr/share/doc | /usr/share/man | /usr/share/man/man1) ;;
        *) if [ -e "$path" ]; then echo "left behind: $path"; left=1; fi ;;
        esac
    done <"$scratch/files.txt"
    [ "$left" -eq 0 ] && ! man -w pairsift >/dev/null 2>&1
}
check "nothing of the package is left after dpkg -r" nothing_left

finish
