#!/usr/bin/env bash
# End to end: SIGTERM ends the assembled Hello.app (launcher, runtime, real
# node backend) the way the user's Quit does.
#
#   - A SIGTERM while the backend runs starts the quit handshake: the backend
#     hears "app:quit", acknowledges and approves, the runtime stops the
#     backend and the app exits with status 0, nothing of it left.
#   - With the backend unable to answer (stopped), a second SIGTERM ends the
#     app at once, killed by the signal, before the handshake's fallback; the
#     backend, let go again, ends at the end of its input.
#
#   sigterm-e2e.sh <build-dir>
set -euo pipefail

[[ $# -eq 1 ]] || { echo "usage: $0 <build-dir>" >&2; exit 64; }
build="$(cd "$1" && pwd -P)"
limit_seconds="${SIGTERM_E2E_TIMEOUT:-30}"
# shellcheck source=hello-run.sh
source "$(dirname "${BASH_SOURCE[0]}")/hello-run.sh" tovel-sigterm-e2e

# One SIGTERM: the quit handshake, then a clean end.
start_hello first
wait_for "[hello] window main: show" || fail_now "Hello did not show its window"
kill -TERM "$app_pid"
wait_for_end
remaining="$(wait_for_nothing_left)"
check "Hello exited with status 0 after SIGTERM (got $status)" test "$status" = 0
check "no process of the app or its backend is left (found:${remaining:- none})" test -z "$remaining"
check "the signal was taken as a request to quit" logged "Received SIGTERM; terminating the application as its Quit does"
check "the request went to the backend's quit lifecycle" logged "Forwarding native termination request to backend app.quit lifecycle"
check "the backend heard app:quit" logged "[hello] app:quit received; acknowledging and quitting"
check "the backend approved the termination" logged "Native termination approved by backend lifecycle"
check "the backend was stopped" logged "Closing the backend's standard input for the end of the process"
[[ -z "$remaining" ]] || fail_now "the first run left processes behind"
app_pid=""

# Two SIGTERMs while the backend cannot answer: the second ends the app.
start_hello second
wait_for "[hello] window main: show" || fail_now "Hello did not show its window"
backend_pids="$(leftovers | tr ' ' '\n' | grep -vx -- "$app_pid" | tr '\n' ' ' || true)"
[[ -n "${backend_pids// /}" ]] || fail_now "no backend process found"
for pid in $backend_pids; do kill -STOP "$pid"; done
kill -TERM "$app_pid"
wait_for "Forwarding native termination request to backend app.quit lifecycle" ||
  fail_now "the first SIGTERM did not start the quit handshake"
kill -TERM "$app_pid"
wait_for_end
for pid in $backend_pids; do kill -CONT "$pid" 2>/dev/null || true; done
remaining="$(wait_for_nothing_left)"
check "the second SIGTERM killed Hello (status $status, $((128 + 15)) expected)" test "$status" = $((128 + 15))
check "the handshake's fallback never ran" bash -c '! grep -qF "terminating via native fallback" "$1"' _ "$log"
check "no process of the app or its backend is left (found:${remaining:- none})" test -z "$remaining"
[[ -n "$remaining" ]] || app_pid=""

if ((failures > 0)); then
  echo "--- Hello's output ---"
  all_logs
  exit 1
fi
echo "PASS: SIGTERM quits through the backend's handshake; a second one ends the app at once"
