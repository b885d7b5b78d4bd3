# The steps every scripted job controller shares (sourced by the controllers of the analysers'
# job tests). The sourcing script calls job_case_setup, sets JOB_PROGRAM (the program to run) and
# SET (the job's set, for batch and run_setup_job), may define the hook on_status PHASE and ends
# with job_case_end.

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
  # The parent the controller would be: a sleep, ended when the case ends.
  sleep 600 &
  PARENT=$!
  # shellcheck disable=SC2064 # this parent, also when a case names another one PARENT
  trap "kill $PARENT 2>/dev/null" EXIT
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
# full disk. With ONE_CPU set the program runs on one processor (taskset executes it in its own
# process), so that however many threads it starts, its work takes its whole CPU time. The hook
# `on_exit` (if defined) runs once the program has ended.
run_program() {
  local out="$1" timeout="$2"
  shift 2
  : >"$WORK/phases.txt"
  local launch=()
  [ -n "${ONE_CPU:-}" ] && launch=(taskset -c 0)
  if [ -n "${FILE_LIMIT_KB:-}" ]; then
    bash -c 'ulimit -f "$0" && exec "$@"' "$FILE_LIMIT_KB" "${launch[@]}" "$JOB_PROGRAM" "$@" >"$WORK/program.log" 2>&1 &
  else
    "${launch[@]}" "$JOB_PROGRAM" "$@" >"$WORK/program.log" 2>&1 &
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

# batch OUTDIR ARGS...: the batch job of SET into OUTDIR under the controller's parent.
batch() {
  local out="$1"
  shift
  run_program "$out" "$TIMEOUT" --batch "--job=$SET" "--out=$out" "--parent-pid=$PARENT" "$@"
}

# A short phase can pass unseen on a loaded machine, as the loop looks every few milliseconds:
# expect_batch_phases ANALYSING checks that the phases seen of a finished batch job come in
# order, ANALYSING (the program's "analysing N") and "done 100" always.
expect_batch_phases() {
  local analysing="$1" phases="$WORK/phases.txt"
  check phases "$phases" "$analysing" "done 100"
  grep -q "^loading 0$" "$phases" && check phases "$phases" "loading 0" "$analysing"
  grep -q "^writing 90$" "$phases" && check phases "$phases" "$analysing" "writing 90" "done 100"
  return 0
}

# expect_outcome OUTDIR CODE STATUS FINAL [WARNINGS]: the exit code, result.ini's Status, the last
# phase seen and, when given, the Warnings.
expect_outcome() {
  local out="$1"
  expect_eq "$RC" "$2" "exit code"
  expect_eq "$(value "$out/result.ini" Result Status)" "$3" "Status"
  expect_eq "$(tail -n 1 "$WORK/phases.txt")" "$4" "last phase"
  [ "$#" -lt 5 ] || expect_eq "$(value "$out/result.ini" Result Warnings)" "$5" "Warnings"
}

# batch_losing_out PHASE: the batch job of SET into $WORK/out, the folder removed when PHASE shows;
# the status writer makes it again, and the result is either complete ("ok" with exit 0 and its
# wavefront) or says why it is not (exit 3, Status "failed").
batch_losing_out() {
  REMOVE_AT="$1"
  on_status() { [ "$1" == "$REMOVE_AT" ] && rm -rf "$WORK/out"; return 0; }
  batch "$WORK/out"
  unset -f on_status
  local status
  status="$(value "$WORK/out/result.ini" Result Status)"
  if [ "$RC" -eq 0 ]; then
    expect_eq "$status" ok "Status"
    check exists "$WORK/out/wavefront.wft"
  else
    expect_eq "$RC" 3 "exit code"
    expect_eq "$status" failed "Status"
  fi
}

# run_selftest OUTDIR: the window's self-test of SET into OUTDIR; the case selftestprint prints to
# the PDF printer, selftestbadprinter to a printer that does not exist.
run_selftest() {
  local printer=""
  [ "$CASE" == selftestprint ] && printer="Orvo PDF"
  [ "$CASE" == selftestbadprinter ] && printer="No Such Printer"
  run_program "" "$TIMEOUT" "--test-set=$SET;$1;$printer"
}

# run_setup_job OUTDIR: the interactive job of SET under a parent of its own that ends half a
# second after the window shows "open 0"; exit code 0, the phases seen in order and the window
# closed within 15 s of the parent's end.
run_setup_job() {
  local out="$1"
  sleep 600 &
  OWNER=$!
  on_status() {
    if [ "$1" == "open 0" ]; then
      sleep 0.5
      kill "$OWNER"
      ENDED=$SECONDS
    fi
  }
  run_program "$out" "$TIMEOUT" --setup "--job=$SET" "--out=$out" "--parent-pid=$OWNER"
  unset -f on_status
  kill "$OWNER" 2>/dev/null
  expect_eq "$RC" 0 "exit code"
  check phases "$WORK/phases.txt" "open 0"
  grep -q "^loading 0$" "$WORK/phases.txt" && check phases "$WORK/phases.txt" "loading 0" "open 0"
  if [ -z "${ENDED:-}" ] || [ $((SECONDS - ENDED)) -gt 15 ]; then
    fail "the window did not close soon after the parent"
  fi
}

# The case's end: on a failure the phases seen and the program's log, then the exit code.
job_case_end() {
  [ "$FAILED" -eq 0 ] || {
    echo "--- phases" >&2
    cat "$WORK/phases.txt" >&2
    echo "--- program log" >&2
    cat "$WORK/program.log" >&2
  }
  exit "$FAILED"
}
