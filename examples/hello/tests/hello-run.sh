# Shared by the example's end-to-end tests: assembles Hello.app from a build
# folder into a private work folder, gives it a sandbox home where the
# runtime's Node is unpacked as the main application's first run would, and
# runs it as a user would, in a process group of its own.
#
#   build=<build-dir> limit_seconds=<n> source hello-run.sh <work-prefix>
#
# Sets `app`, `home`, `work`; `start_hello <name> [VAR=value...]` starts the
# app (its pid in `app_pid`, its output in `log`); the helpers below wait on
# it and read what it logged. On exit, what the test started is ended and the
# work folder removed. Sources check.sh.

source_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd -P)"
# The sanitizers' settings of the test run, for the apps started with an
# otherwise empty environment. The apps end with _exit while threads of the
# runtime's pools that ended idle still wait for their join, which the thread
# sanitizer would report as leaked threads.
sanitizer_env=(ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}"
  TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}report_thread_leaks=0")
work="$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXXXX")"
chmod 0700 "$work"
work="$(cd "$work" && pwd -P)"
app_pid=""
backend_pids=""
cleanup() {
  # Only what this test started: the app's process group, and a backend it
  # stopped.
  for pid in $backend_pids; do kill -CONT "$pid" 2>/dev/null || true; done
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
mapfile -t sandbox < <("$source_root/scripts/first-run-node" "$app/Contents/Resources/TovelRuntime.bundle" "$work/home")
home="$work/home"
# Any process whose environment points at this test's sandbox: the app or
# its backend (the backend inherits HOME).
leftovers() { "$source_root/scripts/processes-with-home" "$home"; }

log=""
start_hello() {
  log="$work/$1.log"
  shift
  setsid env -i PATH="/usr/bin:/bin" LANG=C.UTF-8 "${sandbox[@]}" TOVEL_AUTOTEST_PARITY_SCENARIO=1 \
    "${sanitizer_env[@]}" "$@" \
    "$app/Contents/MacOS/Hello" >"$log" 2>&1 </dev/null &
  app_pid=$!
}
# The app's output and its log files under the sandbox.
all_logs() {
  cat "$log"
  if [[ -d "$home/.local/state" ]]; then find "$home/.local/state" -type f -print0 | xargs -0 -r cat; fi
}
logged() { all_logs | grep -F -- "$1" >/dev/null; }  # reads it all: no broken pipe
# Waits until the log holds `$1`; false after the time limit or once the app ended.
wait_for() {
  local started
  started=$(date +%s)
  until grep -qF -- "$1" "$log"; do
    kill -0 "$app_pid" 2>/dev/null || return 1
    (($(date +%s) - started > limit_seconds)) && return 1
    sleep 0.1
  done
}
# Waits for the app to end; sets `status` to its exit status ("timeout" when it did not end).
wait_for_end() {
  local started
  started=$(date +%s)
  status=0
  while kill -0 "$app_pid" 2>/dev/null; do
    if (($(date +%s) - started > limit_seconds)); then
      status=timeout
      return
    fi
    sleep 0.1
  done
  wait "$app_pid" || status=$?
}
# Waits until no process of the sandbox is left; prints what is left at the limit.
wait_for_nothing_left() {
  local started remaining
  started=$(date +%s)
  remaining="$(leftovers)"
  while [[ -n "$remaining" ]] && (($(date +%s) - started <= limit_seconds)); do
    sleep 0.1
    remaining="$(leftovers)"
  done
  echo "$remaining"
}
fail_now() {
  echo "FAIL: $*"
  echo "--- Hello's output ---"
  all_logs
  exit 1
}
