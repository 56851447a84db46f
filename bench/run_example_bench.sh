#!/usr/bin/env bash
# Whole-run benchmark: threads each example complex (examples/) in each algorithm
# several times with the release build, each run in a fresh temporary working
# directory, and prints the median wall time and median peak memory (maximum
# resident set size, from /usr/bin/time) per complex and algorithm.
#   RUNS        runs per complex and algorithm (default 5)
#   ALGORITHMS  algorithms to time (default "ip np nc")
#   COMPLEXES   complexes to thread (default "1vfbAB 4pouAB")
#   JOBS        parallel compile jobs of the build (default: all processors)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
examples="$root/examples"
build="$root/build-release"
runs="${RUNS:-5}"
algorithms="${ALGORITHMS:-ip np nc}"
complexes="${COMPLEXES:-1vfbAB 4pouAB}"

if [ ! -x /usr/bin/time ]; then
  echo "/usr/bin/time is needed (Debian package: time)" >&2
  exit 1
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target Quorvane >/dev/null

# Median of the numbers given one per line on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf "%-8s %-4s %5s %14s %16s %16s\n" complex alg runs "median wall s" "median peak MB" "min..max wall s"
for complex in $complexes; do
  pair="${complex:0:5}+${complex:0:4}${complex:5:1}"
  for algorithm in $algorithms; do
    walls=() mems=()
    for ((i = 0; i < runs; i++)); do
      work="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-bench.XXXXXX")"
      if ! (cd "$work" && VOSKAL_HOME="$examples" /usr/bin/time -f "%e %M" -o time.txt \
              "$build/Quorvane" -c "$examples/VOSKAL.conf" -a "$algorithm" -o out.txt "$complex" "$pair" \
              >stdout.txt 2>stderr.txt); then
        echo "run failed: $complex $algorithm (see $work)" >&2
        exit 1
      fi
      read -r wall mem <"$work/time.txt"
      walls+=("$wall")
      mems+=("$mem")
      rm -rf "$work"
    done
    wall_median="$(printf "%s\n" "${walls[@]}" | median)"
    mem_median="$(printf "%s\n" "${mems[@]}" | median | awk '{ printf "%.1f", $1 / 1024 }')"
    range="$(printf "%s\n" "${walls[@]}" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo ".." hi }')"
    printf "%-8s %-4s %5d %14s %16s %16s\n" "$complex" "$algorithm" "$runs" "$wall_median" "$mem_median" "$range"
  done
done
