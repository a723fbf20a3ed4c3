#!/usr/bin/env bash
# Fuzzes one parser with libFuzzer for a given time:
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
# TARGET: FuzzConfigLines, FuzzCameraFile, FuzzValueFiles or FuzzNftRecords.
# Builds the targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in build-fuzz/ (installing Debian's clang and libclang-rt-14-dev when missing),
# starts from the checked-in seeds (tests/fuzz/corpus/TARGET), keeps what it
# learns in build-fuzz/corpus/TARGET and writes inputs that break a parser to
# build-fuzz/findings/TARGET/. A finding, once fixed, goes into the seeds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 2 ]; then
  sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
target=$1
seconds=$2
shift 2
build=$root/build-fuzz
"$root/scripts/deps.sh" --fuzz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DQRJ_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target "$target"
mkdir -p "$build/corpus/$target" "$build/findings/$target"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$build/bin/$target" -max_total_time="$seconds" -max_len=16384 -print_final_stats=1 \
  -artifact_prefix="$build/findings/$target/" "$@" "$build/corpus/$target" "$root/tests/fuzz/corpus/$target"
