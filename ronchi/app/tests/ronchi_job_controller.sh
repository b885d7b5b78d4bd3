#!/usr/bin/env bash
# The suite controller, played by a script: writes a set of the seeded generator's Ronchigrams,
# runs OrvoRonchi as a batch job, an interactive job or a self-test under the offscreen platform
# with a bounded wait, records every phase it sees in status.ini and checks the exit code,
# status.ini, result.ini and the outputs (ronchi_job_check.py).
#
#   ronchi_job_controller.sh CASE
#
# The environment names the program (ORVORONCHI), the set writer (RONCHI_JOB_FIXTURE), the checks
# (RONCHI_JOB_CHECK, run by PYTHON), the scratch folder (RONCHI_JOB_SCRATCH) and the bounded wait
# for one run in seconds (RONCHI_JOB_TIMEOUT).
set -uo pipefail

# The case's setup (with the controller's parent, PARENT), fail, check, value, expect_eq,
# read_status FILE, run_program OUTDIR TIMEOUT ARGS..., batch OUTDIR ARGS...,
# expect_batch_phases, expect_outcome, run_setup_job OUTDIR and job_case_end
# (testing/job_controller.sh).
# shellcheck source=../../../testing/job_controller.sh
source "$JOB_CONTROLLER_LIB"
job_case_setup "$1" "$RONCHI_JOB_SCRATCH" "${RONCHI_JOB_TIMEOUT:-120}" "$RONCHI_JOB_CHECK"
JOB_PROGRAM="$ORVORONCHI"
# How long a stop of a running analysis may take in seconds (longer in sanitized builds).
STOP_LIMIT="${RONCHI_JOB_STOP_LIMIT:-10}"

# make_set KIND [FOLDER]: the fixture's set in FOLDER (default $WORK/set); SET names it, EXPECT
# its truth.
make_set() {
  local folder="${2:-$WORK/set}"
  SET="$("$RONCHI_JOB_FIXTURE" set "$1" "$folder")" || fail "fixture $1"
  EXPECT="$folder/expect.ini"
}

case "$CASE" in
accept)
  # Four images, two line directions, both sides of focus, in a folder with blanks and
  # non-ASCII letters.
  make_set four "$WORK/Spiegel äöü set"
  batch "$WORK/out"
  expect_eq "$RC" 0 "exit code"
  expect_batch_phases "analysing 10"
  check accept "$WORK/out" "$EXPECT" "$SET" HIGH
  "$RONCHI_JOB_FIXTURE" wft "$WORK/out/wavefront.wft" >/dev/null || fail "LoadWft of wavefront.wft"
  # The window shows the same numbers, and its protocol is the batch protocol but for the time.
  run_program "" "$TIMEOUT" "--test-set=$SET;$WORK/self"
  expect_eq "$RC" 0 "self-test exit code"
  check window "$WORK/out" "$WORK/self"
  ;;
auto)
  # Images 2 and 4 left "auto": the fit finds them behind focus.
  make_set auto
  batch "$WORK/out"
  expect_eq "$RC" 0 "exit code"
  check accept "$WORK/out" "$EXPECT" "$SET" HIGH
  check sides "$WORK/out/protocol.txt" before behind before behind
  ;;
single)
  make_set single
  batch "$WORK/out"
  expect_eq "$RC" 0 "exit code"
  expect_eq "$(value "$WORK/out/result.ini" Result Reliability)" LOW "Reliability of one Ronchigram"
  check contains "$WORK/out/protocol.txt" "SINGLE RONCHIGRAM - astigmatism not measured"
  ;;
noset)
  SET="$WORK/missing.ronchiset"
  batch "$WORK/out"
  expect_outcome "$WORK/out" 2 failed "failed 100"
  check startswith "$(value "$WORK/out/result.ini" Result Warnings)" "set not opened: $SET"
  ;;
stopbefore)
  make_set novalidate
  mkdir -p "$WORK/out" && : >"$WORK/out/stop"
  batch "$WORK/out"
  expect_outcome "$WORK/out" 4 stopped "stopped 100"
  check absent "$WORK/out/protocol.txt"
  ;;
stopduring | parentgone | sigterm)
  # The side search of the "auto" set with its validation, on one thread, lasts long enough for
  # each stop. The stop comes once the analysis runs (the run's threads have started, a second
  # ago): the progress log then names it, and the job ends within the stop limit.
  make_set auto
  export RONCHI_THREADS=1
  threads() { awk '/^Threads:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }
  on_status() {
    [ "$1" == "analysing 10" ] || return 0
    local base deadline=$((SECONDS + TIMEOUT))
    base="$(threads "$PID")"
    while kill -0 "$PID" 2>/dev/null && [ "$(threads "$PID")" -le "${base:-0}" ] && [ "$SECONDS" -lt "$deadline" ]; do
      sleep 0.01
    done
    sleep 1
    STOPPED_AT="$(date +%s%N)"
    case "$CASE" in
    stopduring) : >"$WORK/out/stop" ;;
    parentgone) kill "$PARENT" ;;
    sigterm) kill -TERM "$PID" ;;
    esac
  }
  on_exit() { ENDED_AT="$(date +%s%N)"; }
  batch "$WORK/out"
  expect_outcome "$WORK/out" 4 stopped "stopped 100"
  check absent "$WORK/out/wavefront.wft"
  if [ "$CASE" == sigterm ]; then
    check contains "$WORK/out/ronchi_gui_progress.txt" "close during the run"
  else
    check contains "$WORK/out/ronchi_gui_progress.txt" "stop file of OrvoAnalyser"
  fi
  [ "$CASE" == parentgone ] && check contains "$WORK/out/stop" "parent ended"
  took=$(((ENDED_AT - STOPPED_AT) / 1000000))
  echo "[$CASE] the job ended $took ms after the stop"
  [ "$took" -le $((STOP_LIMIT * 1000)) ] || fail "the stop took $took ms"
  ;;
stopfolder)
  # A folder named stop is no stop file: the job runs to its end.
  make_set novalidate
  mkdir -p "$WORK/out/stop"
  batch "$WORK/out"
  expect_eq "$RC" 0 "exit code"
  ;;
notanalysed)
  make_set bad
  batch "$WORK/out"
  expect_outcome "$WORK/out" 1 failed "failed 100"
  check startswith "$(value "$WORK/out/result.ini" Result Warnings)" "Images of the set not analysed: ronchigram 1.png: "
  check absent "$WORK/out/wavefront.wft"
  ;;
unwritable)
  # The output folder holds a folder named protocol.txt: the outputs cannot be written.
  make_set novalidate
  mkdir -p "$WORK/out/protocol.txt"
  batch "$WORK/out"
  expect_outcome "$WORK/out" 3 failed "failed 100"
  check startswith "$(value "$WORK/out/result.ini" Result Warnings)" "outputs not written: "
  check startswith "$(value "$WORK/out/status.ini" Status Error)" "outputs not written: "
  ;;
outremoved)
  # The output folder removed while the analysis runs.
  make_set novalidate
  batch_losing_out "analysing 10"
  ;;
badargs)
  # --job naming a folder or nothing, --out naming a file, --parent-pid 0 or not a number.
  mkdir -p "$WORK/afolder"
  SET="$WORK/afolder"
  batch "$WORK/out1"
  expect_eq "$RC" 2 "exit code for a folder"
  run_program "$WORK/out2" "$TIMEOUT" --batch "--job=" "--out=$WORK/out2"
  expect_eq "$RC" 2 "exit code without a job file"
  make_set novalidate
  : >"$WORK/afile"
  run_program "" "$TIMEOUT" --batch "--job=$SET" "--out=$WORK/afile" "--parent-pid=$PARENT"
  [ "$RC" -ne 0 ] || fail "a file as the output folder gave exit code 0"
  for pid in 0 abc; do
    run_program "$WORK/out$pid" "$TIMEOUT" --batch "--job=$SET" "--out=$WORK/out$pid" "--parent-pid=$pid"
    expect_eq "$RC" 0 "exit code with parent id '$pid'"
  done
  ;;
plain)
  # An interactive run with a picture on the command line, closed by SIGTERM: exit code 0 and the
  # settings written, which no self-test does; an empty --test-set= starts no self-test.
  make_set novalidate
  for first in "" "--test-set="; do
    rm -f "$WORK/config/OrvoRonchi.cfg"
    "$ORVORONCHI" ${first:+"$first"} "$WORK/set/ronchigram 1.png" >"$WORK/program.log" 2>&1 &
    PID=$!
    sleep 3
    kill -TERM "$PID"
    for _ in $(seq 1 200); do kill -0 "$PID" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$PID" 2>/dev/null && fail "the window did not close on SIGTERM"
    wait "$PID"
    expect_eq "$?" 0 "exit code of an interactive run '$first'"
    check exists "$WORK/config/OrvoRonchi.cfg"
  done
  ;;
setup)
  # An interactive job: status "open"; the window closes within about 2.5 s of the parent's end
  # and saves the set into the job file.
  make_set novalidate
  printf '[Marker]\r\nGone=1\r\n' >>"$SET"
  run_setup_job "$WORK/out"
  grep -q "^Count=4" "$SET" || fail "the set was not saved into the job"
  ;;
selftest | selftestprint | selftestbadprinter)
  make_set novalidate
  run_selftest "$WORK/self"
  check selftest "$WORK/self" "$CASE" "$RC"
  if [ "$CASE" == selftestprint ]; then
    printed="$(pdftotext "$WORK/self/ronchi_gui_protocol_print.pdf" -)" || fail "pdftotext of the print PDF"
    [[ "$printed" == *"RONCHI ANALYSIS PROTOCOL"* ]] || fail "the print PDF holds no protocol"
  fi
  ;;
selftestbad)
  # The tab pictures are written even when the images do not analyse.
  make_set bad
  run_program "" "$TIMEOUT" "--test-set=$SET;$WORK/self"
  check selftest "$WORK/self" selftestbad "$RC"
  check contains "$WORK/self/ronchi_gui_progress.txt" "Images of the set not analysed:"
  run_program "" "$TIMEOUT" "--test-set=;;;"
  expect_eq "$RC" 2 "exit code of an empty self-test argument"
  run_program "" "$TIMEOUT" "--test-set=$WORK/missing.ronchiset;$WORK/self2"
  expect_eq "$RC" 2 "exit code of a missing set"
  ;;
pairtest)
  # Two pictures: the first and the third frame (lines at 90 degrees), both before focus.
  make_set novalidate
  run_program "" "$TIMEOUT" "--test=$WORK/set/ronchigram 1.png;$WORK/set/ronchigram 3.png;$WORK/pair;10;0;0;0;0"
  expect_eq "$RC" 0 "exit code"
  check exists "$WORK/pair/ronchi_gui_result.png"
  check exists "$WORK/pair/ronchi_gui_wavefront.wft"
  # A file argument beside the test is no image of it: the test's pair alone, with its sides.
  run_program "" "$TIMEOUT" "--test=$WORK/set/ronchigram 1.png;$WORK/set/ronchigram 3.png;$WORK/pairx;10;0;0;0;0" \
    "$WORK/set/ronchigram 2.png"
  expect_eq "$RC" 0 "exit code with a file argument"
  check images "$WORK/pairx/ronchi_gui_protocol.txt" "A ronchigram 1.png before" "B ronchigram 3.png before"
  run_program "" "$TIMEOUT" "--test=$WORK/none1.png;$WORK/none2.png;$WORK/pair2"
  expect_eq "$RC" 2 "exit code of missing pictures"
  check contains "$WORK/pair2/ronchi_gui_progress.txt" " (test: images not loaded)"
  run_program "" "$TIMEOUT" "--test=;;$WORK/pair3;;"
  expect_eq "$RC" 2 "exit code of empty items"
  ;;
*)
  fail "unknown case"
  ;;
esac

job_case_end
