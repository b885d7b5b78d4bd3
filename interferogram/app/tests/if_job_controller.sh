#!/usr/bin/env bash
# The suite controller, played by a script: writes a set of the engine tests' fringe generator,
# runs OrvoIF as a batch job, a setup job or the GUI self-test under the offscreen platform with a
# bounded wait, records every phase it sees in status.ini and checks the exit code, status.ini,
# result.ini and the outputs.
#
#   if_job_controller.sh CASE
#
# The environment names the program (ORVOIF), the fixture generator (IF_JOB_FIXTURE), the checks
# (IF_JOB_CHECK, run by PYTHON), the scratch folder of the build tree (IF_JOB_SCRATCH) and the
# bounded wait for one run in seconds (IF_JOB_TIMEOUT, longer in sanitized builds).
set -uo pipefail

# The case's setup (with the controller's parent, PARENT), fail, check, value, expect_eq,
# read_status FILE, run_program OUTDIR TIMEOUT ARGS..., batch OUTDIR ARGS...,
# expect_batch_phases, expect_outcome, run_setup_job OUTDIR and job_case_end
# (testing/job_controller.sh).
# shellcheck source=../../../testing/job_controller.sh
source "$JOB_CONTROLLER_LIB"
job_case_setup "$1" "$IF_JOB_SCRATCH" "${IF_JOB_TIMEOUT:-180}" "$IF_JOB_CHECK"
JOB_PROGRAM="$ORVOIF"
# how long a stop of a running analysis may take in seconds (IF_JOB_STOP_LIMIT, longer in sanitized
# builds, where one step between two checks of the stop takes seconds).
STOP_LIMIT="${IF_JOB_STOP_LIMIT:-3}"
mkdir -p "$WORK/config/OrvoIF"
# FFTW planning of a 1024 x 1024 transform takes seconds: the cases share the planner's wisdom.
WISDOM="$IF_JOB_SCRATCH/fftw-wisdom.txt"
[ -f "$WISDOM" ] && cp "$WISDOM" "$WORK/config/OrvoIF/fftw-wisdom.txt"
# The first case to plan leaves its wisdom for the others.
on_exit() {
  [ -f "$WORK/config/OrvoIF/fftw-wisdom.txt" ] && [ ! -f "$WISDOM" ] &&
    cp "$WORK/config/OrvoIF/fftw-wisdom.txt" "$WISDOM.$$" && mv "$WISDOM.$$" "$WISDOM"
  return 0
}

# make_set KIND [SETNAME]: the generator's interferograms and set in $WORK/set; SET names it.
make_set() {
  SET="$WORK/set/${2:-job set.ifset}"
  "$IF_JOB_FIXTURE" "$1" "$WORK/set" "$(basename "$SET")" || fail "fixture $1"
  TRUTH="$WORK/set/truth.ini"
}

truth_rms() { value "$TRUTH" Truth RmsNm; }

# A finished batch run: exit 0, the phases in order, the result "ok" with RmsNm within TOL of
# FACTOR x the truth.
expect_done() {
  local out="$1" tol="$2" factor="${3:-1}"
  expect_eq "$RC" 0 "exit code"
  check order "$WORK/phases.txt" "done 100"
  expect_eq "$(value "$out/result.ini" Result Status)" ok "Status"
  local rms expected
  rms="$(value "$out/result.ini" Result RmsNm)"
  expected="$("$PYTHON" -c "print($factor * $(truth_rms))")"
  check near "$rms" "$expected" "$tol"
  echo "[$CASE] RmsNm $rms, expected $expected +- $tol"
}

# A failed or stopped batch run: the exit code, Status, the last phase and the Warnings.
# The first analysis of an image size plans its transforms, seconds on a busy machine when no
# wisdom has them yet, and a stop waits for that step like any other. The stop cases run the
# single set first, so that their stop is timed against the analysis alone.
plan_transforms() {
  make_set single
  batch "$WORK/plan"
  expect_eq "$RC" 0 "exit code of the planning run"
}

case "$CASE" in
single)
  # A set path with blanks and non-ASCII letters.
  make_set single "Prüfstand Spiegel ø200.ifset"
  batch "$WORK/out"
  expect_done "$WORK/out" 2
  out="$WORK/out"
  expect_eq "$(value "$out/result.ini" Result Module)" OrvoIF "Module"
  expect_eq "$(value "$out/result.ini" Result Version)" "$ORVO_VERSION" "Version"
  expect_eq "$(value "$out/result.ini" Result RmsUncNm)" "" "RmsUncNm"
  expect_eq "$(value "$out/result.ini" Result Set)" "$SET" "Set"
  expect_eq "$(value "$out/result.ini" Files Wft)" wavefront.wft "Wft"
  expect_eq "$(value "$out/result.ini" Files Protocol)" protocol.txt "Protocol"
  check strehl "$out/result.ini" "$TRUTH" 0.03
  check near "$("$IF_JOB_FIXTURE" wftrms "$out/wavefront.wft")" "$(value "$out/result.ini" Result RmsNm)" 0.1
  check crlf "$out/protocol.txt"
  check rmsline "$out/protocol.txt" "$(value "$out/result.ini" Result RmsNm)"
  check pictures "$out/protocol" MAP PSF MTF PROFILE ZERN IGRAM PHASE
  [ -s "$out/protocol_ZERNIKE.csv" ] || fail "no protocol_ZERNIKE.csv"
  ;;
noise | obstruction)
  make_set "$CASE"
  batch "$WORK/out"
  expect_done "$WORK/out" 3
  ;;
autocollimation)
  # The test passes the mirror twice: the wavefront is half the fringes' path difference.
  make_set autocollimation
  batch "$WORK/out"
  expect_done "$WORK/out" 1 0.5
  ;;
rotated)
  make_set rotated
  batch "$WORK/out"
  expect_done "$WORK/out" 3
  ;;
noset)
  mkdir -p "$WORK/set"
  SET="$WORK/set/no section.ifset"
  printf '[Other]\r\nKey=1\r\n' >"$SET"
  batch "$WORK/out"
  expect_outcome "$WORK/out" 2 failed "failed 100" "set not opened: $SET (not an OrvoIF set (section [IFSet] missing))"
  # --job naming a folder, and an empty --job=.
  SET="$WORK/set"
  batch "$WORK/out2"
  expect_outcome "$WORK/out2" 2 failed "failed 100" "set not opened: $SET ($SET is a folder, not a set file)"
  run_program "$WORK/out3" "$TIMEOUT" --batch --job= "--out=$WORK/out3"
  # (the INI reader drops the blank that ends the value)
  expect_outcome "$WORK/out3" 2 failed "failed 100" "set not opened:"
  ;;
stopbefore)
  make_set single
  mkdir -p "$WORK/out"
  : >"$WORK/out/stop"
  run_program "$WORK/out" "$TIMEOUT" --batch "--job=$SET" "--out=$WORK/out" --parent-pid=0
  expect_outcome "$WORK/out" 4 stopped "stopped 100" ""
  [ ! -e "$WORK/out/wavefront.wft" ] || fail "a stopped job wrote its wavefront"
  grep -qx "analysing 30" "$WORK/phases.txt" && fail "a job stopped before its start was analysed"
  ;;
stopduring | sigterm)
  plan_transforms
  make_set long
  on_status() {
    [ "$1" == "analysing 30" ] || return 0
    STOPPED_AT=$SECONDS
    if [ "$CASE" == stopduring ]; then : >"$WORK/out/stop"; else kill -TERM "$PID"; fi
  }
  batch "$WORK/out"
  unset -f on_status
  expect_outcome "$WORK/out" 4 stopped "stopped 100" ""
  # The analysis checks the stop file once a second at its progress calls.
  [ $((SECONDS - STOPPED_AT)) -le "$STOP_LIMIT" ] || fail "the stop took $((SECONDS - STOPPED_AT)) s"
  ;;
parentgone)
  # Long enough that the check of the parent once a second finds the analysis still running.
  plan_transforms
  make_set long
  sleep 60 &
  PARENT=$!
  on_status() {
    [ "$1" == "analysing 30" ] || return 0
    kill -KILL "$PARENT"
    wait "$PARENT" 2>/dev/null
    return 0
  }
  run_program "$WORK/out" "$TIMEOUT" --batch "--job=$SET" "--out=$WORK/out" "--parent-pid=$PARENT"
  unset -f on_status
  kill -KILL "$PARENT" 2>/dev/null
  expect_outcome "$WORK/out" 4 stopped "stopped 100" ""
  ;;
missing)
  make_set single
  rm "$WORK/set/igram_0.png"
  batch "$WORK/out"
  expect_eq "$RC" 1 "exit code"
  expect_eq "$(value "$WORK/out/result.ini" Result Status)" failed "Status"
  warnings="$(value "$WORK/out/result.ini" Result Warnings)"
  [ -n "$warnings" ] && [ "$warnings" != "analysis failed" ] || fail "Warnings '$warnings' is no status text"
  # The loader's reason follows the text that callers match.
  [[ "$warnings" == *"igram_0.png: image not loaded: "?* ]] || fail "Warnings '$warnings' has no reason"
  expect_eq "$(tail -n 1 "$WORK/phases.txt")" "failed 100" "last phase"
  echo "[$CASE] Warnings: $warnings"
  ;;
unwritable)
  make_set single
  # The wavefront's name is taken by a folder: the outputs cannot be written.
  mkdir -p "$WORK/out/wavefront.wft"
  batch "$WORK/out"
  expect_eq "$RC" 3 "exit code"
  expect_eq "$(value "$WORK/out/result.ini" Result Status)" failed "Status"
  warnings="$(value "$WORK/out/result.ini" Result Warnings)"
  [[ "$warnings" == "outputs not written: "?* ]] || fail "Warnings '$warnings'"
  expect_eq "$(tail -n 1 "$WORK/phases.txt")" "failed 100" "last phase"
  # --out naming a file: nothing can be written there at all.
  : >"$WORK/plain-file"
  run_program "" "$TIMEOUT" --batch "--job=$SET" "--out=$WORK/plain-file" "--parent-pid=$PARENT"
  expect_eq "$RC" 3 "exit code with --out naming a file"
  ;;
filelimit)
  # Past the file-size limit a write fails like on a full disk: the job ends as failed with its
  # own exit code, not killed by the limit's signal.
  make_set single
  FILE_LIMIT_KB=16 batch "$WORK/out"
  expect_eq "$RC" 3 "exit code"
  expect_eq "$(value "$WORK/out/result.ini" Result Status)" failed "Status"
  warnings="$(value "$WORK/out/result.ini" Result Warnings)"
  [[ "$warnings" == "outputs not written: "?* ]] || fail "Warnings '$warnings'"
  expect_eq "$(tail -n 1 "$WORK/phases.txt")" "failed 100" "last phase"
  ;;
noout)
  make_set single
  # No output folder: the analysis runs and nothing is written; a parent id that is no number.
  run_program "" "$TIMEOUT" --batch "--job=$SET" --parent-pid=abc
  expect_eq "$RC" 0 "exit code"
  written="$(find "$WORK" -name status.ini -o -name result.ini -o -name wavefront.wft | head -n 1)"
  expect_eq "$written" "" "files written without --out"
  ;;
vanishing)
  make_set single
  # The output folder disappears during the analysis, and a folder named "stop" is no stop file.
  mkdir -p "$WORK/out/stop"
  on_status() { [ "$1" == "analysing 30" ] && rm -rf "$WORK/out"; return 0; }
  batch "$WORK/out"
  unset -f on_status
  expect_eq "$RC" 0 "exit code"
  expect_eq "$(value "$WORK/out/result.ini" Result Status)" ok "Status"
  ;;
setupparent)
  make_set single
  sleep 60 &
  PARENT=$!
  # The set is written anew through a replacing write: a new file in its place.
  before="$(stat -c %i "$SET")"
  on_status() {
    [ "$1" == "open 0" ] || return 0
    kill -KILL "$PARENT"
    wait "$PARENT" 2>/dev/null
    GONE_AT=$(date +%s%N)
  }
  run_program "$WORK/out" "$TIMEOUT" --setup "--job=$SET" "--out=$WORK/out" "--parent-pid=$PARENT"
  unset -f on_status
  kill -KILL "$PARENT" 2>/dev/null
  expect_eq "$RC" 0 "exit code"
  expect_eq "$(tail -n 1 "$WORK/phases.txt")" "open 0" "phase"
  elapsed=$((($(date +%s%N) - GONE_AT) / 1000000))
  # The parent is checked once a second; the rest of the bound is the stop limit, so a loaded
  # machine does not read as a window that stays open.
  limit=$(((STOP_LIMIT + 1) * 1000))
  [ "$elapsed" -le "$limit" ] || fail "the window closed $elapsed ms after the controller ended"
  echo "[$CASE] closed $elapsed ms after the controller ended"
  [ "$(stat -c %i "$SET")" != "$before" ] || fail "the set was not saved into the job"
  # SIGTERM is an ordinary close: the set goes into the job as well.
  before="$(stat -c %i "$SET")"
  on_status() { [ "$1" == "open 0" ] && kill -TERM "$PID"; return 0; }
  run_program "$WORK/out2" "$TIMEOUT" --setup "--job=$SET" "--out=$WORK/out2"
  unset -f on_status
  expect_eq "$RC" 0 "exit code after SIGTERM"
  [ "$(stat -c %i "$SET")" != "$before" ] || fail "the set was not saved into the job at SIGTERM"
  ;;
selftest)
  make_set single
  batch "$WORK/out"
  expect_eq "$RC" 0 "batch exit code"
  run_program "" "$TIMEOUT" "--test-set=$SET;$WORK/test;$IF_PDF_PRINTER"
  expect_eq "$RC" 0 "exit code"
  t="$WORK/test"
  # The printed protocol shows the batch job's RMS.
  pdftotext "$t/if_gui_protocol_print.pdf" "$WORK/print.txt" || fail "pdftotext"
  check rmsline "$WORK/print.txt" "$(value "$WORK/out/result.ini" Result RmsNm)"
  for name in if_gui_setup if_gui_images if_gui_phase if_gui_result if_gui_average; do
    [ -s "$t/$name.png" ] || fail "no $name.png"
  done
  [ -s "$t/if_gui.wft" ] || fail "no if_gui.wft"
  check pictures "$t/if_gui_protocol" MAP PSF MTF PROFILE ZERN IGRAM PHASE
  [ -s "$t/if_gui_protocol_ZERNIKE.csv" ] || fail "no if_gui_protocol_ZERNIKE.csv"
  check samebutdate "$t/if_gui_protocol.txt" "$WORK/out/protocol.txt"
  grep -q '^zoom map: 2.44x, whole picture [0-9]*x[0-9]*' "$t/if_gui_status.txt" || fail "no zoom line"
  grep -q '^outline editing: 0 failure(s)' "$t/if_gui_status.txt" || fail "no outline-editing line"
  expect_eq "$(tail -n 1 "$t/if_gui_status.txt")" $'buttons: protocol True, export True, analyze True\r' "last line"
  ;;
selftestprint)
  make_set single
  run_program "" "$TIMEOUT" "--test-set=$SET;$WORK/test;No Such Printer"
  expect_eq "$RC" 3 "exit code with an unknown printer"
  grep -q '^print: Printer "No Such Printer" not found\.' "$WORK/test/if_gui_status.txt" || fail "no print line"
  [ -s "$WORK/test/if_gui_protocol.txt" ] || fail "no protocol before the printing"
  ;;
selftestmissing)
  make_set single
  rm "$WORK/set/igram_0.png"
  run_program "" "$TIMEOUT" "--test-set=$SET;$WORK/test"
  expect_eq "$RC" 1 "exit code"
  [ -s "$WORK/test/if_gui_setup.png" ] || fail "no if_gui_setup.png"
  [ -s "$WORK/test/if_gui_status.txt" ] || fail "no if_gui_status.txt"
  # Only a set file: the outputs go to a new folder of the user's runtime folder.
  run_program "" "$TIMEOUT" "--test-set=$SET"
  expect_eq "$RC" 1 "exit code with only a set file"
  found="$(find "$WORK/runtime" -name if_gui_status.txt | head -n 1)"
  [ -n "$found" ] || fail "no self-test folder in the runtime folder"
  # Nothing but separators.
  run_program "" "$TIMEOUT" "--test-set=;;;"
  expect_eq "$RC" 2 "exit code of --test-set=;;;"
  ;;
*)
  fail "unknown case"
  ;;
esac
job_case_end
