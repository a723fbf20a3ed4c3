#!/usr/bin/env bash
# The rate-quality table of the demo: means of unrounded PSNR values, and rows with a
# missing value marked failed. Usage: codec_table_test.sh PROJECT_ROOT
set -uo pipefail
. "$1/scripts/demo/codec.sh"
failed=0
expect() {  # expect NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    echo "ok      $1"
  else
    printf 'FAILED  %s\n  expected: %s\n  got:      %s\n' "$1" "$2" "$3"
    failed=1
  fi
}
tab=$'\t'

# Rounded first, 10.01, 10.01, 10.00 would give 10.01; the mean of the values is 10.004.
expect "mean of the unrounded values, input targets left out" "10.00${tab}11.00${tab}3${tab}ok" \
  "$(mean_quality "1 cam1 input 50.0 50.0
3 cam2 held-out 10.006 11.006
7 cam4 held-out 10.006 11.006
8 cam4_5 rendered 10.0 10.988")"
expect "a target without a value fails the row" "-${tab}-${tab}1${tab}failed: no PSNR of T7" \
  "$(mean_quality "3 cam2 held-out 34.1 36.2
7 cam4 held-out - -")"
expect "no target with a ground truth fails the row" "-${tab}-${tab}0${tab}failed: no target with a ground truth" \
  "$(mean_quality "1 cam1 input 35.7 37.5")"
expect "inf counts as 99 dB beside finite values" "66.50${tab}67.00${tab}2${tab}ok" \
  "$(mean_quality "3 target3 rendered inf inf
4 target4 rendered 34.0 35.0")"
exit $failed
