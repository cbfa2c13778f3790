#!/usr/bin/env bash
# Builds and runs the reader fuzz program.
#
#   fuzz/run.sh build  [BUILD_DIR]               configure with clang and build (default build-fuzz)
#   fuzz/run.sh replay [BUILD_DIR]               run every family once over its seeds and regressions
#   fuzz/run.sh fuzz FAMILY SECONDS [BUILD_DIR]  fuzz one family; findings go to BUILD_DIR/artifacts/FAMILY
#
# Seeds are the test fixtures of the family's extensions (tests/fixtures/**)
# and, for families with few fixtures, the small synthetic files of
# fuzz/seeds/FAMILY/ (one record kind or hostile case each); inputs that once
# crashed, hung or leaked live in fuzz/regressions/FAMILY/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# The families and the extensions their readers load come from the fuzz
# program itself (the format registry), one family a line: "ico ico cur".
family_table() {
  TARVELLE_FUZZ_FAMILY=list "$dir/bin/fuzz_readers"
}

extensions() {
  local line
  line=$(family_table | awk -v f="$1" '$1 == f { $1 = ""; print }')
  if [ -z "$line" ]; then echo "unknown family $1" >&2; exit 2; fi
  echo $line
}

# Seed and regression files of a family, one per line.
inputs() {
  local family=$1 args=() first=1
  for e in $(extensions "$family"); do
    [ $first = 1 ] || args+=(-o)
    args+=(-iname "*.$e")
    first=0
  done
  find "$root/tests/fixtures" -type f \( "${args[@]}" \) 2>/dev/null | sort
  [ -d "$root/fuzz/seeds/$family" ] && find "$root/fuzz/seeds/$family" -type f | sort
  [ -d "$root/fuzz/regressions/$family" ] && find "$root/fuzz/regressions/$family" -type f | sort
  return 0
}

# Limits for every run: 2 GB of memory, 10 s per input.
fuzz_flags=(-rss_limit_mb=2048 -timeout=10)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

cmd=${1:-}
case "$cmd" in
  build)
    dir=${2:-$root/build-fuzz}
    if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
      sudo=""
      [ "$(id -u)" = 0 ] || sudo="sudo"
      $sudo apt-get update
      DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends clang libclang-rt-14-dev
    fi
    CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVELLE_FUZZ=ON \
      -DTARVELLE_BUILD_TESTS=OFF -DTARVELLE_BUILD_GUI=OFF
    cmake --build "$dir" -j"$(nproc)" --target fuzz_targets
    ;;
  replay)
    dir=${2:-$root/build-fuzz}
    status=0
    mapfile -t families < <(family_table | awk '{ print $1 }')
    [ ${#families[@]} -gt 0 ] || { echo "no families from $dir/bin/fuzz_readers" >&2; exit 1; }
    for f in "${families[@]}"; do
      mapfile -t files < <(inputs "$f")
      if [ ${#files[@]} -eq 0 ]; then
        # No inputs yet: one run on the empty input shows the target works.
        if TARVELLE_FUZZ_FAMILY=$f "$dir/bin/fuzz_readers" "${fuzz_flags[@]}" -runs=1 >"$dir/replay_$f.log" 2>&1; then
          echo "$f: no seeds or regressions; empty input ok"
        else
          echo "$f: FAILED on the empty input, see $dir/replay_$f.log"
          status=1
        fi
        continue
      fi
      start=$(date +%s%N)
      if TARVELLE_FUZZ_FAMILY=$f "$dir/bin/fuzz_readers" "${fuzz_flags[@]}" "${files[@]}" >"$dir/replay_$f.log" 2>&1; then
        echo "$f: ${#files[@]} inputs ok ($(( ($(date +%s%N) - start) / 1000000 )) ms)"
      else
        echo "$f: FAILED, see $dir/replay_$f.log"
        tail -n 40 "$dir/replay_$f.log"
        status=1
      fi
    done
    exit $status
    ;;
  fuzz)
    family=${2:?family}
    seconds=${3:?seconds}
    dir=${4:-$root/build-fuzz}
    extensions "$family" >/dev/null
    corpus="$dir/corpus/$family"
    mkdir -p "$corpus" "$dir/artifacts/$family"
    while IFS= read -r f; do cp "$f" "$corpus/$(sha1sum <"$f" | cut -c1-40)"; done < <(inputs "$family")
    export TARVELLE_FUZZ_FAMILY=$family
    exec "$dir/bin/fuzz_readers" "${fuzz_flags[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$dir/artifacts/$family/" "$corpus"
    ;;
  *)
    sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
