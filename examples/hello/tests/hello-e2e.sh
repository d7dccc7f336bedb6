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
build="$(cd "$1" && pwd -P)"
limit_seconds="${HELLO_E2E_TIMEOUT:-20}"
# shellcheck source=hello-run.sh
source "$(dirname "${BASH_SOURCE[0]}")/hello-run.sh" tovel-hello-e2e

start_hello hello TOVEL_AUTOTEST_HELLO_QUIT_AFTER_SHOW=1
wait_for_end
[[ "$status" != timeout ]] || echo "Hello did not end within ${limit_seconds} s"
# The backend may take a moment to end after the app: waited for, up to the limit.
remaining="$(wait_for_nothing_left)"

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
no_fallback() { ! logged "terminating via native fallback"; }
check "no fallback ended the app" no_fallback

if ((failures > 0)); then
  echo "--- Hello's output ---"
  all_logs
  exit 1
fi
