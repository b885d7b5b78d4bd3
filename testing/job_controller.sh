# The steps every scripted job controller shares (sourced by the controllers of the analysers'
# job tests). The sourcing script calls job_case_setup, sets JOB_PROGRAM (the program to run) and
# may define the hook on_status PHASE.

# job_case_setup CASE SCRATCH TIMEOUT CHECK: the case's fresh scratch folder in WORK (with its own
# configuration and runtime folders), the bounded wait in TIMEOUT and the checks script (run by
# PYTHON) behind check and value.
job_case_setup() {
  CASE="$1"
  WORK="$2/$CASE"
  TIMEOUT="$3"
  JOB_CHECK="$4"
  rm -rf "$WORK"
  mkdir -p "$WORK/runtime" "$WORK/config" "$WORK/xdg/config/astropy" "$WORK/xdg/data"
  chmod 700 "$WORK/runtime"
  export QT_QPA_PLATFORM=offscreen LC_ALL=C
  # Like every test program: settings only in the case's own folders, never the user's.
  export ORVO_CONFIG_DIR="$WORK/config/" XDG_RUNTIME_DIR="$WORK/runtime"
  export XDG_CONFIG_HOME="$WORK/xdg/config" XDG_DATA_HOME="$WORK/xdg/data"
  FAILED=0
}

fail() {
  echo "FAIL [$CASE]: $*" >&2
  FAILED=1
}
check() { "$PYTHON" "$JOB_CHECK" "$@" || fail "check $*"; }
value() { "$PYTHON" "$JOB_CHECK" get "$@"; }
expect_eq() { [ "$1" == "$2" ] || fail "$3: '$1', expected '$2'"; }

# A complete status.ini as "PHASE PERCENT" in STATUS; 1 while it is missing or being rewritten
# (five lines, each ended by CR LF, the last the time). Read in the shell, so that the loop looks
# often enough to see the short phases.
read_status() {
  local lines
  mapfile -t lines 2>/dev/null <"$1" || return 1
  [ "${#lines[@]}" -eq 5 ] && [ "${lines[0]}" == $'[Status]\r' ] || return 1
  [[ "${lines[4]}" == Time=*$'\r' ]] || return 1
  local phase="${lines[1]#Phase=}" percent="${lines[2]#Percent=}"
  STATUS="${phase%$'\r'} ${percent%$'\r'}"
}

# run_program OUTDIR TIMEOUT ARGS...: starts the program, records each new phase of
# OUTDIR/status.ini in $WORK/phases.txt and runs the hook `on_status` (if defined) with it; RC is
# the exit code. A program that outlives TIMEOUT seconds is ended and the case fails. With
# FILE_LIMIT_KB set the program runs under that file-size limit (in KiB), which stands in for a
# full disk. The hook `on_exit` (if defined) runs once the program has ended.
run_program() {
  local out="$1" timeout="$2"
  shift 2
  : >"$WORK/phases.txt"
  if [ -n "${FILE_LIMIT_KB:-}" ]; then
    bash -c 'ulimit -f "$0" && exec "$@"' "$FILE_LIMIT_KB" "$JOB_PROGRAM" "$@" >"$WORK/program.log" 2>&1 &
  else
    "$JOB_PROGRAM" "$@" >"$WORK/program.log" 2>&1 &
  fi
  PID=$!
  local last="" deadline=$((SECONDS + timeout))
  while :; do
    local alive=0
    kill -0 "$PID" 2>/dev/null && alive=1
    if [ -n "$out" ] && read_status "$out/status.ini" && [ "$STATUS" != "$last" ]; then
      last="$STATUS"
      echo "$STATUS" >>"$WORK/phases.txt"
      declare -F on_status >/dev/null && on_status "$STATUS"
    fi
    [ "$alive" -eq 1 ] || break
    if [ "$SECONDS" -gt "$deadline" ]; then
      fail "$(basename "$JOB_PROGRAM") still running after $timeout s"
      kill -TERM "$PID" 2>/dev/null
      sleep 2
      kill -KILL "$PID" 2>/dev/null
      break
    fi
    sleep 0.005
  done
  wait "$PID"
  RC=$?
  declare -F on_exit >/dev/null && on_exit
  # The final phase, also when the program ended between two looks.
  if [ -n "$out" ] && read_status "$out/status.ini" && [ "$STATUS" != "$last" ]; then
    echo "$STATUS" >>"$WORK/phases.txt"
  fi
  return 0
}
