#!/usr/bin/env bash
# End to end: the assembled Hello.app's own launcher finds and loads the
# runtime, which starts the real backend (real node, unpacked into a private
# sandbox as the main application's first run would); the backend opens the
# window and, told by TOVEL_AUTOTEST_HELLO_QUIT_AFTER_SHOW, asks for the
# native quit once the window has shown. The quit must go through the
# backend's handshake, the launcher must exit 0, and neither the app nor its
# backend may be left running.
#
#   hello-e2e.sh <build-dir>
set -euo pipefail

[[ $# -eq 1 ]] || { echo "usage: $0 <build-dir>" >&2; exit 64; }
source_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd -P)"
build="$(cd "$1" && pwd -P)"
limit_seconds="${HELLO_E2E_TIMEOUT:-20}"

work="$(mktemp -d "${TMPDIR:-/tmp}/tovel-hello-e2e.XXXXXXXX")"
chmod 0700 "$work"
app_pid=""
cleanup() {
  # Only what this test started: the app's process group.
  if [[ -n "$app_pid" ]]; then
    kill -KILL -- "-$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  rm -rf -- "$work"
}
trap cleanup EXIT

# shellcheck source=check.sh
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"

app="$("$source_root/scripts/assemble-example" "$build" "$work/apps" | tail -n 1)"
sandbox_env="$("$source_root/scripts/first-run-node" "$app/Contents/Resources/TovelRuntime.bundle" "$work/home")"
mapfile -t sandbox <<<"$sandbox_env"
home="$work/home"

# The app runs in a process group of its own (setsid), so that whatever
# remains of it can be found and ended.
log="$work/hello.log"
started=$(date +%s)
setsid env -i PATH="/usr/bin:/bin" LANG=C.UTF-8 "${sandbox[@]}" \
  TOVEL_AUTOTEST_PARITY_SCENARIO=1 TOVEL_AUTOTEST_HELLO_QUIT_AFTER_SHOW=1 \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
  "$app/Contents/MacOS/Hello" >"$log" 2>&1 </dev/null &
app_pid=$!
status=0
while kill -0 "$app_pid" 2>/dev/null; do
  if (($(date +%s) - started > limit_seconds)); then
    echo "Hello did not end within ${limit_seconds} s"
    status=timeout
    break
  fi
  sleep 0.1
done
[[ "$status" == timeout ]] || { wait "$app_pid" || status=$?; }

# The log text: what the app printed and its log files under the sandbox.
all_logs="$work/all.log"
cat "$log" >"$all_logs"
if [[ -d "$home/.local/state" ]]; then
  find "$home/.local/state" -type f -print0 | xargs -0 -r cat >>"$all_logs"
fi
logged() { grep -qF -- "$1" "$all_logs"; }

# Any process whose environment points at this test's sandbox: the app or
# its backend (the backend inherits HOME).
leftovers() { "$source_root/scripts/processes-with-home" "$home"; }
# The backend may take a moment to end after the app: waited for, up to the limit.
left_by=$(($(date +%s) + limit_seconds))
remaining="$(leftovers)"
while [[ -n "$remaining" ]] && (($(date +%s) <= left_by)); do
  sleep 0.1
  remaining="$(leftovers)"
done

check "Hello exited with status 0 (got $status)" test "$status" = 0
check "no process of the app or its backend is left (found:${remaining:- none})" test -z "$remaining"
# The launcher's lines reach only standard error or the system journal.
[[ -S /run/systemd/journal/socket ]] ||
  check "the launcher found the app's own runtime" logged "Step 1: Local runtime found at $app/Contents/Resources/TovelRuntime.bundle"
check "the app's package.json was read" logged "Launching app with SDK version"
check "the backend connected" logged "Tovel backend stdio bridge ready"
check "the backend created the main window" logged "Creating dynamic window: main"
check "the quit was forwarded to the backend" logged "Forwarding native termination request to backend app.quit lifecycle"
check "the backend approved the quit" logged "Native termination approved by backend lifecycle"
check "no fallback ended the app" bash -c '! grep -qF "terminating via native fallback" "$1"' _ "$all_logs"

if ((failures > 0)); then
  echo "--- Hello's output ---"
  cat "$all_logs"
  exit 1
fi
