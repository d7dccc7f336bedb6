#!/usr/bin/env bash
# End to end: a cross-app session between two assembled apps through the
# session broker, each app started through its own launcher with the node
# backend crossapp-backend.js, on a private sandbox:
#
#   - Hello (app.tovel.macos.hello) runs first;
#   - the main application (the same app assembled as app.tovel.macos.main,
#     the broker in its Resources) installs the broker as its per-user
#     service (a fake systemctl first on the search path starts it),
#     registers its controller, creates a bootstrap and dispatches it to the
#     running Hello as a URL;
#   - Hello registers its session with it; the main application's request
#     reaches Hello's backend with the session, and Hello's requests reach
#     the main application's backend with Hello's identity, "debug.pingMain"
#     answered by the controller itself;
#   - a process outside any bundle, and a bundled one claiming Hello's
#     identifier, are refused by the broker;
#   - once Hello has ended, its session is gone; then both apps and the
#     broker stop and nothing of the sandbox is left running.
#
#   crossapp-e2e.sh <build-dir> <LinkBroker> <LinkBrokerProbe>
set -euo pipefail

[[ $# -eq 3 ]] || { echo "usage: $0 <build-dir> <LinkBroker> <LinkBrokerProbe>" >&2; exit 64; }
build="$(cd "$1" && pwd -P)"
broker_program="$2"
probe_program="$3"
limit_seconds="${CROSSAPP_E2E_TIMEOUT:-60}"
tests="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)"
# shellcheck source=hello-run.sh
source "$tests/hello-run.sh" tovel-crossapp-e2e

hello_identifier=app.tovel.macos.hello
main_identifier=app.tovel.macos.main
broker_unit="$main_identifier.link-broker.service"
# Where the main application installs the broker, and the program every
# client takes the broker's listener for.
installed_broker="$home/.local/share/$main_identifier/link-broker/LinkBroker"
fake_systemctl="$source_root/testing/fake-systemctl"
exchange="$work/exchange"
mkdir -m 0700 "$exchange"
runtime_dir="$home/.run"

# Both apps run the cross-app backend, with Hello's own beside it.
use_crossapp_backend() {
  local cli="$1/Contents/Resources/sdk/@tovel/core/cli"
  mv -- "$cli/tovel.js" "$cli/hello-backend.js"
  install -m 0755 -- "$tests/crossapp-backend.js" "$cli/tovel.js"
}
hello_app="$app"
main_app="$work/apps/Main.app"
cp -a -- "$hello_app" "$main_app"
mv -- "$main_app/Contents/MacOS/Hello" "$main_app/Contents/MacOS/Main"
sed -i -e "s#<string>$hello_identifier</string>#<string>$main_identifier</string>#" \
  -e 's#<string>Hello</string>#<string>Main</string>#' "$main_app/Contents/Info.plist"
# The main application keeps its pages in "main-app".
mv -- "$main_app/Contents/Resources/tovel-runtime" "$main_app/Contents/Resources/main-app"
sed -i -e "s#\"id\": \"$hello_identifier\"#\"id\": \"$main_identifier\"#" \
  "$main_app/Contents/Resources/main-app/package.json"
install -m 0755 -- "$broker_program" "$main_app/Contents/Resources/LinkBroker"
use_crossapp_backend "$hello_app"
use_crossapp_backend "$main_app"

# A bundle of its own for the probe that claims to be Hello.
probe_app="$work/apps/Probe.app"
install -d -m 0755 -- "$probe_app" "$probe_app/Contents" "$probe_app/Contents/MacOS"
install -m 0755 -- "$probe_program" "$probe_app/Contents/MacOS/Probe"
cat >"$probe_app/Contents/Info.plist" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key>
  <string>app.tovel.e2e.probe</string>
  <key>CFBundleExecutable</key>
  <string>Probe</string>
</dict>
</plist>
EOF
chmod 0644 "$probe_app/Contents/Info.plist"

# The sandbox's environment, with the fake systemctl first on the search path.
sandbox_env=(env -i PATH="$fake_systemctl:/usr/bin:/bin" LANG=C.UTF-8 "${sandbox[@]}" "${sanitizer_env[@]}")

main_pid=""
main_log="$work/main.log"
stop_the_rest() {
  if [[ -n "$main_pid" ]]; then
    kill -KILL -- "-$main_pid" 2>/dev/null || true
    wait "$main_pid" 2>/dev/null || true
  fi
  local broker_pid_file="$runtime_dir/fake-systemctl/$broker_unit.pid"
  if [[ -f "$broker_pid_file" ]]; then kill -KILL "$(cat "$broker_pid_file")" 2>/dev/null || true; fi
  if [[ -n "$app_pid" ]]; then
    kill -KILL -- "-$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
  fi
}
trap 'stop_the_rest; cleanup' EXIT

# Starts the app bundle `$1` in a process group of its own as role `$2`,
# its output in `$3`; prints nothing, sets `started_pid`.
start_app() {
  local bundle="$1" role="$2" output="$3" executable
  executable="$(basename -- "$bundle" .app)"
  setsid "${sandbox_env[@]}" TOVEL_AUTOTEST_PARITY_SCENARIO=1 TOVEL_AUTOTEST_CROSSAPP_ROLE="$role" \
    TOVEL_AUTOTEST_CROSSAPP_FOLDER="$exchange" "$bundle/Contents/MacOS/$executable" >"$output" 2>&1 </dev/null &
  started_pid=$!
}
# Waits until the file `$1` holds `$2`, while the process `$3` runs.
wait_in() {
  local started
  started=$(date +%s)
  until grep -qF -- "$2" "$1"; do
    kill -0 "$3" 2>/dev/null || return 1
    (($(date +%s) - started > limit_seconds)) && return 1
    sleep 0.1
  done
}
# Waits for the process `$1` (a child of this shell) to end; sets `status`.
wait_for_exit() {
  local started
  started=$(date +%s)
  status=0
  while kill -0 "$1" 2>/dev/null; do
    if (($(date +%s) - started > limit_seconds)); then
      status=timeout
      return
    fi
    sleep 0.1
  done
  wait "$1" || status=$?
}
in_main_log() { grep -F -- "$1" "$main_log" >/dev/null; }
in_hello_log() { grep -F -- "$1" "$log" >/dev/null; }
fail_with_logs() {
  echo "FAIL: $*"
  echo "--- Hello's output ---"
  cat "$log"
  echo "--- the main application's output ---"
  cat "$main_log"
  echo "--- the apps' log files ---"
  if [[ -d "$home/.local/state" ]]; then find "$home/.local/state" -type f -print0 | xargs -0 -r tail -n 200; fi
  echo "--- the broker's output ---"
  cat "$runtime_dir/fake-systemctl/$broker_unit.log" 2>/dev/null || true
  exit 1
}

# Hello first, then the main application, which starts everything else.
log="$work/hello.log"
start_app "$hello_app" hello "$log"
app_pid=$started_pid
wait_for "[hello] window main: show" || fail_with_logs "Hello did not show its window"
start_app "$main_app" main "$main_log"
main_pid=$started_pid
wait_in "$main_log" "[crossapp-main] Hello answered" "$main_pid" ||
  fail_with_logs "the main application did not reach Hello's session"

check "the broker was installed and started as the user's service" in_main_log "[crossapp-main] broker running"
check "the broker runs the copy installed from the main application" \
  grep -qxF "$installed_broker" "$runtime_dir/fake-systemctl/$broker_unit.started"
check "the controller was registered" in_main_log "[crossapp-main] controller registered"
check "the bootstrap was dispatched" in_main_log "[crossapp-main] bootstrap dispatched"
check "Hello took the bootstrap as an open request" in_hello_log "[crossapp-hello] bootstrap received"
check "Hello registered its session" in_hello_log "[crossapp-hello] session registered"
check "Hello's backend answered the controller's request" \
  in_main_log '[crossapp-main] Hello answered {"greeting":"hello","request":{"method":"greet"}}'
check "the request reached Hello with its session under Hello's identifier" \
  in_hello_log "[crossapp-hello] request {\"method\":\"greet\"} in session {\"sessionToken\":"
check "the session names Hello's own identifier" in_hello_log "\"appId\":\"hello\",\"bundleIdentifier\":\"$hello_identifier\"}"

wait_in "$log" "[crossapp-hello] ping answered" "$app_pid" || fail_with_logs "Hello's requests to the controller did not finish"
check "Hello's request reached the main application's backend with Hello's identity" \
  in_main_log "[crossapp-main] controller request {\"method\":\"sum\",\"values\":[2,3]} from {\"bundleIdentifier\":\"$hello_identifier\",\"executablePath\":\"$hello_app/Contents/MacOS/Hello\"}"
check "the main application's backend answered Hello" in_hello_log '[crossapp-hello] controller answered {"sum":5}'
ping_members() {
  grep -F "[crossapp-hello] ping answered" "$log" | sed 's/^.*ping answered //' |
    node -e 'let t="";process.stdin.on("data",d=>t+=d).on("end",()=>console.log(Object.keys(JSON.parse(t)).join(",")))'
}
check "the controller answered the ping itself with its five members (got $(ping_members))" \
  test "$(ping_members | tr ',' '\n' | wc -l)" = 5
check "the ping never reached the main application's backend" bash -c "! grep -qF '\"method\":\"debug.pingMain\"' '$main_log'"

# Callers the broker must refuse.
probe() { "${sandbox_env[@]}" "$@" || true; }
outsider="$(probe "$probe_program" "$installed_broker" "registerSelfSession:endpoint:withReply:" "{\"bundleIdentifier\":\"$hello_identifier\"}")"
check "a process outside any bundle is refused (got: $outsider)" \
  test "$outsider" = "error: Rejected invalid code signature for cross-app peer (audit token)"
claimer="$(probe "$probe_app/Contents/MacOS/Probe" "$installed_broker" "registerSession:endpoint:withReply:" \
  "{\"sessionToken\":\"not-a-bootstrap\",\"bundleIdentifier\":\"$hello_identifier\"}")"
check "a registrant claiming Hello's identifier is refused (got: $claimer)" \
  test "$claimer" = "error: Cross-app session registrant app.tovel.e2e.probe does not match claimed bundle identifier $hello_identifier"
honest="$(probe "$probe_app/Contents/MacOS/Probe" "$installed_broker" "registerSession:endpoint:withReply:" '{"sessionToken":"not-a-bootstrap"}')"
check "the same registrant claiming nothing passes the identity check (got: $honest)" \
  test "$honest" = "error: Cross-app bootstrap has expired or was not found"
# A client takes the broker's listener only for the installed copy: one
# that expects another program (the built broker, of which the installed one
# is a copy) writes nothing of its call to it.
other="$("${sandbox_env[@]}" "$probe_program" "$broker_program" "registerSelfSession:endpoint:withReply:" '{}' 2>&1 || true)"
check "a client expecting another program than the installed broker is refused by its own check (got: $other)" \
  test "$other" = "the call failed: The listener of the XPC service \"$main_identifier.link-broker\" is not that service: it does not run $broker_program"

# Hello ends: its session goes with its connection.
kill -TERM "$app_pid"
wait_for_exit "$app_pid"
app_pid=""
check "Hello exited with status 0 (got $status)" test "$status" = 0
touch "$exchange/hello-ended"
wait_in "$main_log" "[crossapp-main] after Hello ended:" "$main_pid" || fail_with_logs "the main application did not ask again"
check "Hello's session is gone once Hello ended" \
  in_main_log "[crossapp-main] after Hello ended: Execution failed: No registered cross-app session matched the selector"

# The main application quits, and the user's service manager stops the broker.
kill -TERM "$main_pid"
wait_for_exit "$main_pid"
main_pid=""
check "the main application exited with status 0 (got $status)" test "$status" = 0
"${sandbox_env[@]}" systemctl --user disable --now "$broker_unit"
remaining="$(wait_for_nothing_left)"
check "no process of the sandbox is left (found:${remaining:- none})" test -z "$remaining"

# Without a system journal the broker writes its lines to its output.
broker_log="$runtime_dir/fake-systemctl/$broker_unit.log"
if [[ ! -S /run/systemd/journal/socket ]]; then
  check "the broker logged the controller" grep -qF "[LinkBroker] Registered controller endpoint for $main_identifier (pid=" "$broker_log"
  check "the broker named the session's token by a digest" grep -qE '^\[LinkBroker\] Registered session for token [0-9a-f]{8}$' "$broker_log"
  check "no token stands in the broker's log" bash -c "! grep -qE '[A-Za-z0-9_-]{43}' '$broker_log'"
fi

if ((failures > 0)); then fail_with_logs "$failures check(s) failed"; fi
