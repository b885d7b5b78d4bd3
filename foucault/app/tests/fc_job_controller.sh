#!/usr/bin/env bash
# The suite controller, played by a script: writes a set of the generators, runs OrvoFoucault as a
# batch job or the GUI self-test under the offscreen platform with a bounded wait, records every
# phase it sees in status.ini and checks the exit code, status.ini, result.ini and the outputs
# (fc_job_check.py).
#
#   fc_job_controller.sh CASE
#
# The environment names the program (ORVOFC), the set writer (FC_JOB_FIXTURE), the checks
# (FC_JOB_CHECK, run by PYTHON), the scratch folder (FC_JOB_SCRATCH) and the bounded wait for one
# run in seconds (FC_JOB_TIMEOUT).
set -uo pipefail

# The case's setup (with the controller's parent, PARENT), fail, check, value, expect_eq,
# read_status FILE, run_program OUTDIR TIMEOUT ARGS..., batch OUTDIR ARGS...,
# expect_batch_phases, expect_outcome, run_setup_job OUTDIR and job_case_end
# (testing/job_controller.sh).
# shellcheck source=../../../testing/job_controller.sh
source "$JOB_CONTROLLER_LIB"
job_case_setup "$1" "$FC_JOB_SCRATCH" "${FC_JOB_TIMEOUT:-120}" "$FC_JOB_CHECK"
JOB_PROGRAM="$ORVOFC"

# make_set KIND: the set of the fixture in $WORK/set; SET names it, EXPECT its expectations.
make_set() {
  "$FC_JOB_FIXTURE" "$1" "$WORK/set" || fail "fixture $1"
  SET="$(cat "$WORK/set/set.txt")"
  EXPECT="$WORK/set/expect.ini"
}

case "$CASE" in
typed)
  make_set typed
  batch "$WORK/out dir"
  expect_eq "$RC" 0 "exit code"
  expect_batch_phases "analysing 30"
  check typed "$WORK/out dir" "$EXPECT" "$SET"
  # The window shows the same numbers, and its protocol is the batch protocol but for the date.
  run_program "" "$TIMEOUT" "--test-set=$SET;$WORK/self"
  expect_eq "$RC" 0 "self-test exit code"
  check window "$WORK/out dir" "$WORK/self"
  ;;
series)
  make_set series
  for f in "$WORK"/set/*.fits; do
    fitsverify -q "$f" >/dev/null 2>&1 || fail "fitsverify $f: $(fitsverify -q "$f" 2>&1 | tail -n 2)"
  done
  batch "$WORK/out"
  expect_eq "$RC" 0 "exit code"
  expect_batch_phases "analysing 30"
  check conic "$WORK/out/protocol.txt" -0.8 0.03
  check exists "$WORK/out/protocol_IMAGE.png"
  ;;
single)
  make_set single
  batch "$WORK/out"
  expect_eq "$RC" 0 "exit code"
  check zones "$WORK/out/protocol.txt" "$EXPECT" 0.005
  ;;
stopbefore | stopanalysing)
  # A stop file before loading, or written while the set loads, so that the job sees it before it
  # analyses.
  make_set series
  mkdir -p "$WORK/out"
  if [ "$CASE" == stopbefore ]; then
    : >"$WORK/out/stop"
  else
    on_status() { [ "${1%% *}" == loading ] && : >"$WORK/out/stop"; }
  fi
  batch "$WORK/out"
  status="$(value "$WORK/out/result.ini" Result Status)"
  # The set may be loaded before the script looks: then the job is done.
  if [ "$CASE" == stopanalysing ] && [ "$RC" -eq 0 ]; then
    expect_eq "$status" ok "Status"
  else
    expect_eq "$RC" 4 "exit code"
    expect_eq "$status" stopped "Status"
    expect_eq "$(tail -n 1 "$WORK/phases.txt" | cut -d' ' -f1)" stopped "last phase"
    check absent "$WORK/out/protocol.txt"
  fi
  ;;
stopfolder)
  # A folder named stop is no stop file: the job runs to its end.
  make_set typed
  mkdir -p "$WORK/out/stop"
  batch "$WORK/out"
  expect_eq "$RC" 0 "exit code"
  expect_eq "$(value "$WORK/out/result.ini" Result Status)" ok "Status"
  ;;
setupparent)
  # A setup job: status "open", and the window closes within about 2.5 s of the parent's end,
  # saving the set into the job without a question.
  make_set typed
  cp "$SET" "$WORK/job.foucaultset"
  SET="$WORK/job.foucaultset"
  printf '\n[Other]\nKept=1\n' >>"$SET"
  touch -d 2000-01-01 "$SET"
  run_setup_job "$WORK/out"
  check saved "$SET"
  [ "$(stat -c %Y "$SET")" -gt 946771200 ] || fail "the set was not saved into the job"
  expect_eq "$(value "$SET" Other Kept)" 1 "section of another program kept in the job"
  ;;
sigterm)
  # SIGTERM while the job runs closes the window as a close: the job ends as stopped, never "ok"
  # without its outputs.
  make_set series
  on_status() { [ "${1%% *}" == loading ] && kill -TERM "$PID"; }
  batch "$WORK/out"
  status="$(value "$WORK/out/result.ini" Result Status)"
  if [ "$status" == ok ]; then
    expect_eq "$RC" 0 "exit code"
    check exists "$WORK/out/protocol.txt"
  else
    expect_eq "$RC" 4 "exit code"
    expect_eq "$status" stopped "Status"
  fi
  [ "$RC" -lt 128 ] || fail "ended by the signal, not closed: $RC"
  ;;
outremoved)
  # The output folder removed while the analysis runs.
  make_set series
  batch_losing_out "analysing 30"
  ;;
badinput)
  # --job naming a folder or nothing, --out naming a file, --parent-pid of 0 or text,
  # --test-set=;;;.
  make_set failing
  mkdir -p "$WORK/afolder"
  run_program "$WORK/out1" "$TIMEOUT" --batch "--job=$WORK/afolder" "--out=$WORK/out1" "--parent-pid=$PARENT"
  expect_eq "$RC" 2 "exit code for a folder as the job"
  check startswith "$(value "$WORK/out1/result.ini" Result Warnings)" "set not opened: "
  run_program "$WORK/out2" "$TIMEOUT" --batch "--job=" "--out=$WORK/out2"
  expect_eq "$RC" 2 "exit code without a job file"
  : >"$WORK/afile"
  run_program "" "$TIMEOUT" --batch "--job=$SET" "--out=$WORK/afile" "--parent-pid=$PARENT"
  [ "$RC" -ne 0 ] || fail "a file as the output folder gave exit code 0"
  [ ! -s "$WORK/afile" ] || fail "the file named as the output folder was written"
  make_set typed
  for pid in 0 abc; do
    run_program "$WORK/out$pid" "$TIMEOUT" --batch "--job=$SET" "--out=$WORK/out$pid" "--parent-pid=$pid"
    expect_eq "$RC" 0 "exit code with parent id '$pid'"
    expect_eq "$(value "$WORK/out$pid/result.ini" Result Status)" ok "Status with parent id '$pid'"
  done
  run_program "" "$TIMEOUT" "--test-set=;;;"
  expect_eq "$RC" 2 "exit code of an empty self-test argument"
  ;;
*)
  fail "unknown case"
  ;;
esac

job_case_end
