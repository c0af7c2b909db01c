#!/usr/bin/env bash
# Installs a build tree into a scratch DESTDIR under the prefix /usr, as the
# Debian package does, and checks what lands there: exactly the program and its
# manual page with the package's copyright, changelog and lintian overrides, a
# program that runs from there, a page that formats cleanly.
#
#   install_test.sh BUILD_DIR BUILT_PROGRAM RATES_HOST
#
# A program of another architecture runs through TOLVANE_TEST_EMULATOR (a
# qemu-user command), named by its path as it would be without.
set -euo pipefail
build=$1 built=$2 host=$3
read -r -a emulator <<<"${TOLVANE_TEST_EMULATOR:-}"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
fail() {
  echo "FAIL: $1" >&2
  failures=$((failures + 1))
}

log=$(DESTDIR=$root cmake --install "$build" --prefix /usr 2>&1) || { echo "$log" >&2; exit 1; }

# The program, its manual page and the package's documents; nothing else: no
# test, probe or benchmark programs, no libraries or headers.
files=$(cd "$root" && find . ! -type d | sort)
want_files=$'./usr/bin/tolvane\n./usr/share/doc/tolvane/changelog.Debian.gz\n./usr/share/doc/tolvane/copyright\n./usr/share/lintian/overrides/tolvane\n./usr/share/man/man1/tolvane.1.gz'
[ "$files" = "$want_files" ] || fail "installed files are
$files"

prog=$root/usr/bin/tolvane
out=$root/out err=$root/err
run() {  # args...: sets status, output in $out and $err
  status=0
  ${emulator[@]+"${emulator[@]}" -0 "$prog"} "$prog" "$@" >"$out" 2>"$err" || status=$?
}

# The about block is the one this build prints.
run -author
${emulator[@]+"${emulator[@]}"} "$built" -author >"$root/built-author"
[ "$status" = 0 ] || fail "-author: status $status"
cmp -s "$out" "$root/built-author" || fail "-author: output differs from the build's own"
[ ! -s "$err" ] || fail "-author: wrote to standard error"

# Help: the usage text, naming the program as invoked, and status 0.
printf 'Usage of %s:\n  -author\n    \t\n' "$prog" >"$root/usage"
for help in -h -help --help; do
  run "$help"
  [ "$status" = 0 ] || fail "$help: status $status"
  [ ! -s "$out" ] || fail "$help: wrote to standard output"
  cmp -s "$err" "$root/usage" || fail "$help: standard error is not the usage text"
done

# An option error: the message, the usage text, status 2.
run -x
[ "$status" = 2 ] || fail "-x: status $status"
{ echo "flag provided but not defined: -x"; cat "$root/usage"; } >"$root/want-err"
cmp -s "$err" "$root/want-err" || fail "-x: standard error differs"

# The manual page: compressed, formats without a warning, has its sections and
# shows this build's values.
page=$root/usr/share/man/man1/tolvane.1.gz
if gzip -t "$page" 2>/dev/null; then
  gzip -dc "$page" >"$root/tolvane.1"
  if ! groff -man -ww -z -Tutf8 "$root/tolvane.1" 2>"$root/warnings" || [ -s "$root/warnings" ]; then
    fail "the manual page does not format cleanly: $(cat "$root/warnings")"
  fi
  grep -q '^tolvane \\- ' "$root/tolvane.1" || fail "the manual page has no NAME line for whatis"
  ! grep -nE '@[A-Z_]+@' "$root/tolvane.1" >&2 || fail "the manual page has unfilled values"
  # Plain text, one line a paragraph.
  text=$(groff -man -Tascii -P-cbou -rLL=2000n "$root/tolvane.1" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT "EXIT STATUS" FILES \
                 "BUILD VARIABLES" EXAMPLES "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || fail "the manual page has no $section section"
  done
  grep -qF "This build: $host." <<<"$text" || fail "the manual page does not show the rate host $host"
else
  fail "the manual page is not gzip-compressed"
fi

[ "$failures" = 0 ] || exit 1
echo "installed under $root/usr: program and manual page checked"
