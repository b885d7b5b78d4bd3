#!/usr/bin/env bash
# The suite controller, played by a script: writes a set of the seeded spot generator, runs
# OrvoSHartman as a batch job, an interactive job or the GUI self-test under the offscreen
# platform with a bounded wait, records every phase it sees in status.ini and checks the exit
# code, status.ini, result.ini and the outputs (sh_job_check.py).
#
#   sh_job_controller.sh CASE
#
# The environment names the program (ORVOSH), the set writer (SH_JOB_FIXTURE), the checks
# (SH_JOB_CHECK, run by PYTHON), the scratch folder (SH_JOB_SCRATCH) and the bounded wait for one
# run in seconds (SH_JOB_TIMEOUT).
set -uo pipefail

# The case's setup (with the controller's parent, PARENT), fail, check, value, expect_eq,
# read_status FILE, run_program OUTDIR TIMEOUT ARGS..., batch OUTDIR ARGS...,
# expect_batch_phases, expect_outcome, run_setup_job OUTDIR and job_case_end
# (testing/job_controller.sh).
# shellcheck source=../../../testing/job_controller.sh
source "$JOB_CONTROLLER_LIB"
job_case_setup "$1" "$SH_JOB_SCRATCH" "${SH_JOB_TIMEOUT:-120}" "$SH_JOB_CHECK"
JOB_PROGRAM="$ORVOSH"

# make_set KIND: the set of the fixture in $WORK/set; SET names it, EXPECT its expectations.
make_set() {
  "$SH_JOB_FIXTURE" "$1" "$WORK/set" || fail "fixture $1"
  SET="$(cat "$WORK/set/set.txt")"
  EXPECT="$WORK/set/expect.ini"
}

case "$CASE" in
single)
  make_set single
  batch "$WORK/out"
  expect_eq "$RC" 0 "exit code"
  expect_batch_phases "analysing 30"
  check single "$WORK/out" "$EXPECT" "$SET"
  check wft "$WORK/out/wavefront.wft" "$WORK/set/engine.wft"
  "$SH_JOB_FIXTURE" wftload "$WORK/out/wavefront.wft" >/dev/null || fail "LoadWft of wavefront.wft"
  # The window shows the same numbers, and its protocol is the batch protocol but for the date.
  run_program "" "$TIMEOUT" "--test-set=$SET;$WORK/self"
  expect_eq "$RC" 0 "self-test exit code"
  check window "$WORK/out" "$WORK/self"
  check pictures "$WORK/out" "$WORK/self"
  ;;
coc)
  make_set coc
  batch "$WORK/out"
  expect_eq "$RC" 0 "exit code"
  check conic "$WORK/out/protocol.txt" -1 0.02
  ;;
calib)
  make_set calib
  batch "$WORK/out"
  expect_eq "$RC" 0 "exit code"
  check coefficients "$WORK/out/protocol.txt" "$EXPECT" 0.5
  ;;
ideal)
  make_set ideal
  batch "$WORK/out"
  expect_eq "$RC" 0 "exit code"
  check reason "$WORK/out/protocol.txt" "$EXPECT"
  ;;
golden)
  # The outputs of a batch job and of the window's protocol and export (the self-test saves them
  # as the window's commands do) as recorded, by what they say (testing/recorded.py): the job's
  # files and the protocol text word for word with their numbers at their printed precision, the
  # pictures within one level and the .wft within 1e-7 of its RMS; the run's folders and the time
  # are masked.
  make_set single
  batch "$WORK/out"
  expect_eq "$RC" 0 "exit code"
  run_program "" "$TIMEOUT" "--test-set=$SET;$WORK/self"
  expect_eq "$RC" 0 "self-test exit code"
  mkdir -p "$WORK/saved"
  cp "$WORK"/self/sh_gui.wft "$WORK"/self/sh_gui_protocol*.* "$WORK/saved/"
  check golden "$SH_JOB_GOLDEN" "$ORVO_BINARY_DIR" "$WORK" "$WORK/out" "$WORK/saved"
  # Beside the recording, what has a reason of its own: the contract's result.ini and the RMS against
  # the generator's truth, the Strehl from the RMS.
  check single "$WORK/out" "$EXPECT" "$SET"
  ;;
stopduring | termduring | parentduring)
  # A stop in the middle of a long analysis (eighteen images): the stop file, SIGTERM or the
  # controller's end while the job analyses ends it as stopped, without outputs; the time from
  # the stop to the program's end is printed. On one processor the analysis of the images side by
  # side still outlasts the stop watch's look once a second.
  make_set large
  ONE_CPU=1
  now_ms() { date +%s%3N; }
  on_status() {
    [ "$1" == "analysing 30" ] || return 0
    sleep 1
    STOPPED_AT=$(now_ms)
    case "$CASE" in
    stopduring) : >"$WORK/out/stop" ;;
    termduring) kill -TERM "$PID" ;;
    parentduring) kill "$PARENT" ;;
    esac
  }
  on_exit() { ENDED_AT=$(now_ms); }
  batch "$WORK/out"
  expect_outcome "$WORK/out" 4 stopped "stopped 100" ""
  check absent "$WORK/out/protocol.txt"
  [ -n "${STOPPED_AT:-}" ] || fail "the job ended before it was stopped"
  [ -n "${STOPPED_AT:-}" ] && echo "stop to end: $((ENDED_AT - STOPPED_AT)) ms"
  ;;
stopbefore)
  make_set single
  mkdir -p "$WORK/out" && : >"$WORK/out/stop"
  batch "$WORK/out"
  expect_outcome "$WORK/out" 4 stopped "stopped 100" ""
  check absent "$WORK/out/protocol.txt"
  ;;
stopfolder)
  # A folder named stop is no stop file: the job runs to its end.
  make_set single
  mkdir -p "$WORK/out/stop"
  batch "$WORK/out"
  expect_eq "$RC" 0 "exit code"
  ;;
outremoved)
  # The output folder removed while the analysis runs.
  make_set single
  batch_losing_out "analysing 30"
  ;;
noset)
  SET="$WORK/missing.shset"
  run_program "$WORK/out" "$TIMEOUT" --batch "--job=$SET" "--out=$WORK/out" "--parent-pid=$PARENT"
  check startswith "$(value "$WORK/out/result.ini" Result Warnings)" "set not opened: $SET"
  expect_eq "$RC" 2 "exit code"
  expect_eq "$(value "$WORK/out/result.ini" Result Status)" failed "Status"
  ;;
jobfolder)
  # --job naming a folder, --job without a name.
  mkdir -p "$WORK/afolder"
  SET="$WORK/afolder"
  batch "$WORK/out"
  expect_eq "$RC" 2 "exit code for a folder"
  run_program "$WORK/out2" "$TIMEOUT" --batch "--job=" "--out=$WORK/out2"
  expect_eq "$RC" 2 "exit code without a job file"
  ;;
unreadable)
  make_set unreadable
  batch "$WORK/out"
  expect_eq "$RC" 1 "exit code"
  expect_eq "$(value "$WORK/out/result.ini" Result Status)" failed "Status"
  expect_eq "$(tail -n 1 "$WORK/phases.txt" | cut -d' ' -f1)" failed "last phase"
  check absent "$WORK/out/wavefront.wft"
  ;;
unwritable)
  # The output folder holds a folder named protocol.txt: the outputs cannot be written.
  make_set single
  mkdir -p "$WORK/out/protocol.txt"
  batch "$WORK/out"
  expect_eq "$RC" 3 "exit code"
  check startswith "$(value "$WORK/out/result.ini" Result Warnings)" "outputs not written: "
  ;;
outfile)
  # --out naming a file.
  make_set single
  : >"$WORK/afile"
  run_program "" "$TIMEOUT" --batch "--job=$SET" "--out=$WORK/afile" "--parent-pid=$PARENT"
  [ "$RC" -ne 0 ] || fail "a file as the output folder gave exit code 0"
  ;;
noout)
  make_set single
  run_program "" "$TIMEOUT" --batch "--job=$SET" "--parent-pid=$PARENT"
  expect_eq "$RC" 0 "exit code"
  check absent "$WORK/set/result.ini"
  ;;
badpid)
  make_set single
  for pid in 0 abc; do
    run_program "$WORK/out$pid" "$TIMEOUT" --batch "--job=$SET" "--out=$WORK/out$pid" "--parent-pid=$pid"
    expect_eq "$RC" 0 "exit code with parent id '$pid'"
  done
  ;;
setupparent)
  # An interactive job: status "open", each Analyze writes the outputs (here: none asked), and the
  # window closes within about 2.5 s of the parent's end, saving the set into the job.
  make_set single
  cp "$SET" "$WORK/job.shset"
  SET="$WORK/job.shset"
  rm -f "$SET.mark"
  run_setup_job "$WORK/out"
  check saved "$SET"
  ;;
selftest | selftestprint | selftestbadprinter)
  make_set single
  run_selftest "$WORK/self"
  check selftest "$WORK/self" "$CASE" "$RC"
  ;;
selftestmissing)
  run_program "" "$TIMEOUT" "--test-set=$WORK/none.shset;$WORK/self"
  expect_eq "$RC" 2 "exit code"
  check exists "$WORK/self/sh_gui_status.txt"
  ;;
selftestnofolder)
  make_set single
  run_program "" "$TIMEOUT" "--test-set=$SET"
  expect_eq "$RC" 0 "exit code"
  # The files go to a fresh private folder below the per-user runtime folder.
  found="$(ls -d "$WORK"/runtime/orvoshartman-test-* 2>/dev/null | head -n 1)"
  [ -n "$found" ] || fail "no private self-test folder"
  [ -n "$found" ] && check exists "$found/sh_gui_status.txt"
  run_program "" "$TIMEOUT" "--test-set=;;"
  expect_eq "$RC" 2 "exit code of an empty self-test argument"
  ;;
*)
  fail "unknown case"
  ;;
esac

job_case_end
