#!/usr/bin/env bash
# parallel_test.sh ISOCONV SAMPLE: the way README shows to convert a whole
# library on all cores (find | xargs -P | isoconv -q), one program a call so
# that there are two calls, one of which fails: xargs must end with status
# 123, the good program must be converted and the failing one named on
# standard error. Then the same with nothing failing, which must end with 0.
set -euo pipefail
isoconv=$1
sample=$2

scratch=$(mktemp -d "${TMPDIR:-/tmp}/isoconv-parallel.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
convert_all() {
  (cd "$scratch/library" && find . -name '*.MPF' -print0 |
    xargs -0r -P"$(nproc)" -n 1 "$isoconv" -q) 2>"$scratch/errors"
}

mkdir "$scratch/library"
cp "$sample" "$scratch/library/GOOD.MPF"
cp "$sample" "$scratch/library/BAD.MPF"
# A folder where BAD's output would go: that call cannot write it.
mkdir "$scratch/library/BAD.BOS"

status=0
convert_all || status=$?
[[ $status -eq 123 ]] || fail "one failing call: xargs ended with $status, not 123"
[[ -s $scratch/library/GOOD.BOS ]] || fail "the good program was not converted"
grep -q 'BAD\.' "$scratch/errors" || fail "the failing program is not named: $(cat "$scratch/errors")"
! grep -q 'GOOD' "$scratch/errors" || fail "the good program is named as failing"

rmdir "$scratch/library/BAD.BOS"
rm "$scratch/library/GOOD.BOS"
status=0
convert_all || status=$?
[[ $status -eq 0 ]] || fail "no failing call: xargs ended with $status: $(cat "$scratch/errors")"
[[ -s $scratch/library/GOOD.BOS && -s $scratch/library/BAD.BOS ]] || fail "not every program was converted"
cmp -s "$scratch/library/GOOD.BOS" "$scratch/library/BAD.BOS" || fail "the same program converted two ways"
echo "PASS"
