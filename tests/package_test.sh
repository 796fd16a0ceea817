#!/usr/bin/env bash
# package_test.sh SOURCE_DIR BUILT_PROGRAM CXX: what a new machine does with the
# source tree. In a scratch folder it runs the Makefile's `install` (with
# PREFIX and DESTDIR) and `package` in a build folder of their own, configured
# with the tests off and the compiler CXX, then unpacks the Debian package into a scratch root
# (dpkg -x; nothing is installed on this system) and converts a copy of the
# sample programs with the unpacked program and with BUILT_PROGRAM, without
# a terminal: the outputs must be the same bytes. Exit status 77 (skipped)
# where there is no dpkg-deb.
set -euo pipefail
source_dir=$1
built_program=$2
export CXX=$3

command -v dpkg-deb >/dev/null || { echo "no dpkg-deb: skipped"; exit 77; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/isoconv-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
build=$scratch/build
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A make that runs this test hands down its job slots (MAKEFLAGS) and the
# variables set on its command line (CMAKE_FLAGS, ...) through the
# environment; this make runs on its own, with no flags.
quiet_make() {
  env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -C "$source_dir" BUILD="$build" CMAKE_FLAGS= \
    INSTALL_DEPS=true "$@" >"$scratch/make.log" 2>&1 || { cat "$scratch/make.log" >&2; fail "make $*"; }
}

# A build with the tests off looks for nothing that only the tests need.
quiet_make install PREFIX=/opt/isoconv DESTDIR="$scratch/dest"
if grep -E 'VTERM_|GTest' "$build/CMakeCache.txt" >&2; then
  fail "a build without the tests looked for what only the tests need"
fi
grep -qx 'ISOCONV_BUILD_TESTS:BOOL=OFF' "$build/CMakeCache.txt" || fail "the tests are not off"

quiet_make package
debs=("$build"/isoconv_*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || fail "make package made no single .deb: ${debs[*]}"
deb=${debs[0]}
dpkg-deb -f "$deb" Depends | grep -q libtinfo || fail "the package does not depend on the terminfo library"

# Both ways install the same files: the program, and the manual page when
# the source tree has one.
expected=(bin/isoconv)
[[ -f $source_dir/isoconv.1 ]] && expected+=(share/man/man1/isoconv.1)
dpkg-deb -x "$deb" "$scratch/root"
for tree in "$scratch/root/usr" "$scratch/dest/opt/isoconv"; do
  listed=$(cd "$tree" && find . -type f -o -type l | sed 's|^\./||' | sort)
  [[ $listed == "$(printf '%s\n' "${expected[@]}" | sort)" ]] ||
    fail "$tree holds: $listed; expected: ${expected[*]}"
  [[ -x $tree/bin/isoconv ]] || fail "$tree/bin/isoconv is not executable"
  if [[ -f $source_dir/isoconv.1 ]]; then
    cmp "$source_dir/isoconv.1" "$tree/share/man/man1/isoconv.1" || fail "the manual page differs"
  fi
done

# The sample run, without a terminal, by the unpacked program and by the one
# this build made.
convert() {  # convert NAME PROGRAM: ROUGH1.MPF in a copy of examples/
  local dir=$scratch/$1
  cp -R "$source_dir/examples" "$dir"
  (cd "$dir" && printf 'ROUGH1.MPF\n' | setsid -w "$2" >"$dir.screen") || fail "$1: exit status $?"
  cmp "$source_dir/examples/ROUGH1.MPF" "$dir/ROUGH1.MPF" || fail "$1: the input changed"
  [[ -s $dir/ROUGH1.BOS ]] || fail "$1: no ROUGH1.BOS"
  grep -q 'ROUGH1\.bos' "$dir.screen" || fail "$1: the screen does not name the output: $(cat "$dir.screen")"
}
convert packaged "$scratch/root/usr/bin/isoconv"
convert built "$built_program"
cmp "$scratch/built/ROUGH1.BOS" "$scratch/packaged/ROUGH1.BOS" || fail "the outputs differ"
cmp "$scratch/built.screen" "$scratch/packaged.screen" || fail "the screens differ"
echo "package: $(basename "$deb"), $(dpkg-deb -f "$deb" Depends)"
