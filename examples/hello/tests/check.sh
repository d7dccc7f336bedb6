# Shared by the example's shell tests: `check <description> <command...>`
# runs the command, prints "ok:" or "FAILED:" and counts the failures in
# `failures`.
failures=0
check() {
  local description="$1"
  shift
  if "$@"; then
    echo "ok: $description"
  else
    echo "FAILED: $description"
    failures=$((failures + 1))
  fi
}
