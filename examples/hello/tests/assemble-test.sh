#!/usr/bin/env bash
# scripts/assemble-example: the modes it gives do not depend on the umask,
# and a destination that others may write is replaced by a private folder.
#
#   assemble-test.sh <build-dir>
set -euo pipefail

[[ $# -eq 1 ]] || { echo "usage: $0 <build-dir>" >&2; exit 64; }
source_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd -P)"
assemble="$source_root/scripts/assemble-example"
build="$1"

work="$(mktemp -d "${TMPDIR:-/tmp}/tovel-hello-assembly.XXXXXXXX")"
chmod 0700 "$work"
trap 'rm -rf -- "$work"' EXIT
work="$(cd "$work" && pwd -P)"

# shellcheck source=check.sh
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
mode_of() { stat -c '%a' -- "$1"; }
# Entries whose mode is neither 0755 (folders and programs) nor 0644.
odd_modes() { find "$1" \( -type d ! -perm 0755 \) -o \( -type f ! -perm 0755 ! -perm 0644 \) -o \( ! -type d ! -type f \); }

for mask in 0077 0000; do
  app="$( (umask "$mask" && "$assemble" "$build" "$work/umask-$mask/apps") | tail -n 1)"
  check "umask $mask: Hello.app lies where it was asked for" test "$app" = "$work/umask-$mask/apps/Hello.app"
  check "umask $mask: every entry is 0755 or 0644" test -z "$(odd_modes "$app")"
  for program in Contents/MacOS/Hello Contents/Resources/TovelRuntime.bundle/Contents/MacOS/TovelRuntime \
    Contents/Resources/sdk/@tovel/core/cli/tovel.js; do
    check "umask $mask: $program is 0755" test "$(mode_of "$app/$program")" = 755
  done
  for file in Contents/Info.plist Contents/Resources/TovelRuntime.bundle/Contents/Info.plist \
    Contents/Resources/tovel-runtime/package.json Contents/Resources/tovel-runtime/build/main-window.html \
    Contents/Resources/sdk/@tovel/core/package.json; do
    check "umask $mask: $file is 0644" test "$(mode_of "$app/$file")" = 644
  done
  check "umask $mask: a new destination folder is private" test "$(mode_of "$work/umask-$mask/apps")" = 700
done

# Assembling again replaces the app and leaves no staging folder behind.
again="$("$assemble" "$build" "$work/umask-0000/apps" | tail -n 1)"
check "assembling again gives the same path" test "$again" = "$work/umask-0000/apps/Hello.app"
check "no staging folder is left" test -z "$(find "$work/umask-0000/apps" -mindepth 1 -maxdepth 1 ! -name Hello.app)"

# A destination that the group may write: the app goes to a private folder
# under the temporary folder instead, which the launcher accepts.
shared="$work/shared"
mkdir -m 0775 "$shared"
chmod 0775 "$shared"
private_tmp="$work/tmp"
mkdir -m 0700 "$private_tmp"
moved="$(TMPDIR="$private_tmp" "$assemble" "$build" "$shared" 2>"$work/stderr" | tail -n 1)"
check "the app is not assembled in the group-writable folder" test ! -e "$shared/Hello.app"
check "the app is assembled in a private temporary folder ($moved)" \
  test "$(dirname -- "$(dirname -- "$moved")")" = "$private_tmp" -a -x "$moved/Contents/MacOS/Hello"
check "that folder is 0700" test "$(mode_of "$(dirname -- "$moved")")" = 700
check "the reason is told" grep -qF "writable by group or others: $shared" "$work/stderr"

# Bad input: a build folder without the runtime.
check "a build folder without the runtime is refused" \
  bash -c '! "$1" "$2" "$3" 2>/dev/null' _ "$assemble" "$work" "$work/nothing"

if ((failures > 0)); then exit 1; fi
