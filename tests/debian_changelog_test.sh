#!/usr/bin/env bash
# debian_changelog_test.sh SOURCE_DIR: scripts/debian-changelog on a small
# CHANGELOG.md of three released versions (one of them without a heading
# and with a nested bullet, one without changes, on a leap day), an
# Unreleased section before them and a link reference after them. The
# Debian changelog it writes is compared with the one expected, and a
# project version other than the newest released one, or no released
# version at all, must fail and write nothing.
set -euo pipefail
script=$1/scripts/debian-changelog
maintainer='isoconv developers <maintainers@isoconv.example>'

scratch=$(mktemp -d "${TMPDIR:-/tmp}/isoconv-changelog.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cat >"$scratch/CHANGELOG.md" <<'EOF'
# Changelog

What changed, newest first.

## [Unreleased]

### Added

- Not released yet.

## [1.0] - 2024-02-29

- A bullet under no heading, long enough that it has to be wrapped to keep
  within the eighty columns of a Debian changelog's line.
  - A bullet within it.

## 0.9 - 2000-01-01

### Fixed

- One,
  continued.

### Removed

- Two.

## [0.8] - 1999-03-01

[1.0]: https://isoconv.example/1.0
EOF

sh "$script" "$scratch/CHANGELOG.md" 1.0 "$maintainer" "$scratch/changelog" ||
  fail "no changelog made"
diff -u - "$scratch/changelog" <<'EOF' || fail "the changelog is not the one expected"
isoconv (1.0) unstable; urgency=medium

  * A bullet under no heading, long enough that it has to be wrapped to keep
    within the eighty columns of a Debian changelog's line.
    - A bullet within it.

 -- isoconv developers <maintainers@isoconv.example>  Thu, 29 Feb 2024 00:00:00 +0000

isoconv (0.9) unstable; urgency=medium

  * Fixed:
    - One, continued.
  * Removed:
    - Two.

 -- isoconv developers <maintainers@isoconv.example>  Sat, 01 Jan 2000 00:00:00 +0000

isoconv (0.8) unstable; urgency=medium

  * No notable changes.

 -- isoconv developers <maintainers@isoconv.example>  Mon, 01 Mar 1999 00:00:00 +0000
EOF
# dpkg's own parser, where installed, reads every entry.
if command -v dpkg-parsechangelog >/dev/null; then
  versions=$(dpkg-parsechangelog -l "$scratch/changelog" --all --format rfc822 |
    sed -n 's/^Version: //p' | xargs)
  [[ $versions == "1.0 0.9 0.8" ]] || fail "dpkg-parsechangelog reads the versions: $versions"
fi

# A version that the changelog does not describe is refused.
printf '# Changelog\n\n## [Unreleased]\n\n- Soon.\n' >"$scratch/unreleased.md"
for refused in "CHANGELOG.md 1.1 the newest version is 1.0" "unreleased.md 1.0 no released version"; do
  read -r file version message <<<"$refused"
  rm -f "$scratch/refused"
  if sh "$script" "$scratch/$file" "$version" "$maintainer" "$scratch/refused" 2>"$scratch/err"; then
    fail "$file, version $version: a changelog was made"
  fi
  grep -q "$message" "$scratch/err" || fail "$file, version $version: $(cat "$scratch/err")"
  [[ ! -e $scratch/refused && ! -e $scratch/refused.tmp ]] || fail "$file, version $version: a file was left"
done
echo "debian-changelog: the changelog made as expected; other versions refused"
