#!/usr/bin/env bash
# The suite controller, played by a script: writes sets of generated pairs, runs OrvoRoddier as a
# batch job or an interactive (setup) job under the offscreen platform with a bounded wait,
# records every phase it sees in status.ini and checks the exit code, status.ini, result.ini and
# the outputs (rod_job_check.py).
#
#   rod_job_controller.sh CASE
#
# The environment names the program (ORVORODDIER), the checks (ROD_JOB_CHECK, run by PYTHON),
# the scratch folder (ROD_JOB_SCRATCH) and the bounded wait for one run in seconds
# (ROD_JOB_TIMEOUT).
set -uo pipefail

# The case's setup (with the controller's parent, PARENT), fail, check, value, expect_eq,
# read_status FILE, run_program OUTDIR TIMEOUT ARGS..., batch OUTDIR ARGS...,
# expect_batch_phases, expect_outcome, run_setup_job OUTDIR and job_case_end
# (testing/job_controller.sh).
# shellcheck source=../../../testing/job_controller.sh
source "$JOB_CONTROLLER_LIB"
job_case_setup "$1" "$ROD_JOB_SCRATCH" "${ROD_JOB_TIMEOUT:-120}" "$ROD_JOB_CHECK"
JOB_PROGRAM="$ORVORODDIER"

# make_set KIND: a generated pair and its set below $WORK/set; SET names the set.
make_set() {
  "$PYTHON" "$JOB_CHECK" makeset "$WORK/set" "$1" || fail "set $1"
  SET="$(cat "$WORK/set/set.txt")"
}

# A stop that may come after a short analysis has ended: the run is then complete ("ok", exit 0),
# else stopped (exit 4, Status "stopped"); never "ok" without its outputs.
expect_stopped_or_done() {
  local out="$1" status
  status="$(value "$out/result.ini" Result Status)"
  if [ "$status" == ok ]; then
    expect_eq "$RC" 0 "exit code"
    check exists "$out/wavefront.wft"
  else
    expect_outcome "$out" 4 stopped "stopped 100" ""
  fi
  [ "$RC" -lt 128 ] || fail "ended by a signal: $RC"
}

case "$CASE" in
reg | noreg)
  # A good run: the folder is made with its parents, a stale result.ini goes at the first tick.
  make_set "$CASE"
  out="$WORK/a/b/out"
  mkdir -p "$out" && printf '[Result]\r\nStatus=ok\r\n' >"$out/result.ini"
  on_status() { [ "$1" == "loading 0" ] && [ -e "$out/result.ini" ] && STALE=1; }
  batch "$out"
  expect_eq "$RC" 0 "exit code"
  [ -z "${STALE:-}" ] || fail "the stale result.ini was still there at 'loading'"
  expect_batch_phases "analysing 30"
  check good "$out" "$SET" "$WORK/set/truth_rms.txt"
  # The parents of the output folder are made too.
  rm -rf "$WORK/c"
  batch "$WORK/c/d/out"
  expect_eq "$RC" 0 "exit code with a new folder"
  check exists "$WORK/c/d/out/result.ini"
  ;;
regfail)
  make_set regfail
  batch "$WORK/out"
  expect_outcome "$WORK/out" 1 failed "failed 100" \
    "Registration error: The sub-pixel step must be greater than 0 px."
  check absent "$WORK/out/wavefront.wft"
  ;;
stopbefore)
  make_set noreg
  mkdir -p "$WORK/out" && : >"$WORK/out/stop"
  batch "$WORK/out"
  expect_outcome "$WORK/out" 4 stopped "stopped 100" ""
  check absent "$WORK/out/protocol.txt"
  ;;
stopduring)
  make_set reg
  on_status() { [ "$1" == "analysing 30" ] && : >"$WORK/out/stop"; }
  batch "$WORK/out"
  expect_stopped_or_done "$WORK/out"
  ;;
parentgone)
  # The controller's process ends while the analysis runs.
  make_set reg
  sleep 600 &
  OWNER=$!
  on_status() { [ "$1" == "analysing 30" ] && kill "$OWNER"; }
  run_program "$WORK/out" "$TIMEOUT" --batch "--job=$SET" "--out=$WORK/out" "--parent-pid=$OWNER"
  expect_stopped_or_done "$WORK/out"
  ;;
sigterm)
  make_set reg
  on_status() { [ "$1" == "analysing 30" ] && kill -TERM "$PID"; }
  batch "$WORK/out"
  expect_stopped_or_done "$WORK/out"
  ;;
dmstop | dmsigterm | dmparent)
  # A stop file, SIGTERM or the controller's end half a second into the diffraction-model fit of a pair, which runs for
  # several seconds. A first run leaves the FFTW wisdom, so that planning takes no time in the
  # two runs compared; a full run gives the time from the analysis to the end; the stopped run
  # ends as stopped a second or more before it, as the fit stops at its next step. The fit is of
  # Zernike order 10, so that with the job's FFT threads on all cores it still outlasts the stop
  # watch's look once a second.
  make_set reg
  sed 's/^Mode=0/Mode=1/; s/^ZernikeOrder=.*/ZernikeOrder=10/' "$SET" >"$WORK/dm.roddierset"
  SET="$WORK/dm.roddierset"
  batch "$WORK/warm"
  expect_eq "$RC" 0 "exit code of the first run"
  on_status() { [ "$1" == "analysing 30" ] && SEEN_AT=$(date +%s%N); }
  on_exit() { ENDED_AT=$(date +%s%N); }
  batch "$WORK/full"
  expect_eq "$RC" 0 "exit code of the full run"
  [ -n "${SEEN_AT:-}" ] || fail "the analysis phase of the full run was not seen"
  full=$(((ENDED_AT - SEEN_AT) / 1000000))
  unset SEEN_AT
  on_status() {
    [ "$1" == "analysing 30" ] || return 0
    SEEN_AT=$(date +%s%N)
    sleep 0.5
    STOPPED_AT=$(date +%s%N)
    case "$CASE" in
    dmstop) : >"$WORK/out/stop" ;;
    dmsigterm) kill -TERM "$PID" ;;
    dmparent) kill "$PARENT" ;;
    esac
  }
  batch "$WORK/out"
  expect_outcome "$WORK/out" 4 stopped "stopped 100" ""
  [ -n "${STOPPED_AT:-}" ] || fail "the analysis phase was not seen"
  stopped=$(((ENDED_AT - SEEN_AT) / 1000000))
  echo "analysis to the end: full run $full ms, stopped run $stopped ms; stop to exit $(((ENDED_AT - STOPPED_AT) / 1000000)) ms"
  # The controller's end is seen at the parent watch's next look, once a second: the stopped run
  # ends at least a second before the full run would have.
  [ $((stopped + 1000)) -lt "$full" ] || fail "the stopped run took $stopped ms of the full run's $full ms"
  ;;
stopfolder)
  # A folder named stop is no stop file: the job runs to its end.
  make_set noreg
  mkdir -p "$WORK/out/stop"
  batch "$WORK/out"
  expect_eq "$RC" 0 "exit code"
  ;;
outremoved)
  # The output folder removed while the analysis runs.
  make_set reg
  batch_losing_out "analysing 30"
  ;;
badsets)
  # A set that is missing, a folder, nothing, a file that is no set, images missing or no image.
  SET="$WORK/missing.roddierset"
  batch "$WORK/out1"
  expect_outcome "$WORK/out1" 2 failed "failed 100" "set not opened: $SET (set not found: $SET)"
  mkdir -p "$WORK/afolder"
  SET="$WORK/afolder"
  batch "$WORK/out2"
  expect_eq "$RC" 2 "exit code for a folder"
  run_program "$WORK/out3" "$TIMEOUT" --batch "--job=" "--out=$WORK/out3"
  expect_eq "$RC" 2 "exit code without a set"
  check startswith "$(value "$WORK/out3/result.ini" Result Warnings)" "set not opened:"
  printf 'just some text\n' >"$WORK/notaset.roddierset"
  SET="$WORK/notaset.roddierset"
  batch "$WORK/out4"
  expect_outcome "$WORK/out4" 2 failed "failed 100" "set not opened: $SET (the set has no INTRA image)"
  make_set noimages
  batch "$WORK/out5"
  expect_eq "$RC" 2 "exit code for missing images"
  check startswith "$(value "$WORK/out5/result.ini" Result Warnings)" "set not opened: $SET (INTRA image not found: "
  make_set badimage
  batch "$WORK/out6"
  expect_eq "$RC" 2 "exit code for an unreadable image"
  expect_eq "$(value "$WORK/out6/result.ini" Result Status)" failed "Status"
  ;;
badargs)
  # --out naming a file; parent ids that are no process of ours.
  make_set noreg
  : >"$WORK/afile"
  run_program "" "$TIMEOUT" --batch "--job=$SET" "--out=$WORK/afile" "--parent-pid=$PARENT"
  [ "$RC" -ne 0 ] || fail "a file as the output folder gave exit code 0"
  [ "$RC" -lt 128 ] || fail "ended by a signal: $RC"
  for pid in 0 -5 abc; do
    run_program "$WORK/out$pid" "$TIMEOUT" --batch "--job=$SET" "--out=$WORK/out$pid" "--parent-pid=$pid"
    expect_eq "$RC" 0 "exit code with parent id '$pid'"
  done
  ;;
setupparent)
  # An interactive job: status "open"; when the controller's process ends, the window saves the
  # set into the job and closes within about 2.5 s.
  make_set reg
  run_setup_job "$WORK/out"
  check saved "$SET"
  check absent "$WORK/out/result.ini"
  ;;
*)
  fail "unknown case"
  ;;
esac

job_case_end
