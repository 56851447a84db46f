#!/usr/bin/env bash
# Side-by-side whole-run benchmark of two Quorvane builds on the example complexes,
# with each query 1, 2 and 4 times as long (bench/make_repeated_examples.sh). For
# every case the two builds run alternately, each run in a fresh temporary working
# directory; the script prints the median wall time, CPU time (user + system) and
# peak memory (maximum resident set size) of each build, and whether the two builds
# wrote the same bytes: result, alignment, -o and XML files, standard output and
# standard error (the CPU log, which holds the CPU seconds, is left out).
#   compare_example_bench.sh OLD_BINARY NEW_BINARY
#   RUNS        runs per build and case (default 5)
#   ALGORITHMS  algorithms (default "ip global")
#   COMPLEXES   complexes (default "1vfbAB 4pouAB")
#   FACTORS     query repeat factors (default "1 2 4")
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 OLD_BINARY NEW_BINARY" >&2
  exit 2
fi
old="$(realpath "$1")"
new="$(realpath "$2")"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${RUNS:-5}"
algorithms="${ALGORITHMS:-ip global}"
complexes="${COMPLEXES:-1vfbAB 4pouAB}"
factors="${FACTORS:-1 2 4}"

if [ ! -x /usr/bin/time ]; then
  echo "/usr/bin/time is needed (Debian package: time)" >&2
  exit 1
fi

scratch="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-compare.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
for f in $factors; do "$root/bench/make_repeated_examples.sh" "$f" "$scratch/data-x$f" >/dev/null; done

# Median of the numbers given one per line on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One run: binary, data folder, algorithm, complex, query pair, working directory.
# Leaves time.txt ("wall user system maxKB") and the outputs in the directory.
run_one() {
  local binary="$1" data="$2" algorithm="$3" complex="$4" pair="$5" work="$6"
  mkdir -p "$work"
  (cd "$work" && VOSKAL_HOME="$data" /usr/bin/time -f "%e %U %S %M" -o time.txt \
     "$binary" -c "$data/VOSKAL.conf" -a "$algorithm" -o out.txt "$complex" "$pair" >stdout.txt 2>stderr.txt) || {
    echo "run failed: $binary $algorithm $complex (see $work)" >&2
    trap - EXIT
    exit 1
  }
}

same_outputs() {
  local a="$1" b="$2" f
  for f in Corvanth_result.dat Corvanth_align.dat Corvanth_threading.xml out.txt stdout.txt stderr.txt; do
    cmp -s "$a/$f" "$b/$f" || { echo "differs:$f"; return; }
  done
  echo identical
}

printf "%-7s %-6s %-3s | %9s %9s %9s | %9s %9s %9s | %8s %8s | %s\n" complex alg x \
  "old wall" "old cpu" "old MB" "new wall" "new cpu" "new MB" "cpu o/n" "mem n/o" outputs
for complex in $complexes; do
  pair="${complex:0:5}+${complex:0:4}${complex:5:1}"
  for algorithm in $algorithms; do
    for f in $factors; do
      data="$scratch/data-x$f"
      declare -A wall=() cpu=() mem=()
      verdict=identical
      for ((i = 0; i < runs; i++)); do
        for side in old new; do
          binary="$old"; [ "$side" = new ] && binary="$new"
          work="$scratch/run-$side"
          rm -rf "$work"
          run_one "$binary" "$data" "$algorithm" "$complex" "$pair" "$work"
          read -r w u s m <"$work/time.txt"
          wall[$side]+="$w "
          cpu[$side]+="$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }') "
          mem[$side]+="$m "
        done
        v="$(same_outputs "$scratch/run-old" "$scratch/run-new")"
        [ "$v" = identical ] || verdict="$v"
      done
      med() { tr ' ' '\n' <<<"$1" | grep . | median; }
      ow="$(med "${wall[old]}")" oc="$(med "${cpu[old]}")" om="$(med "${mem[old]}")"
      nw="$(med "${wall[new]}")" nc="$(med "${cpu[new]}")" nm="$(med "${mem[new]}")"
      printf "%-7s %-6s %-3s | %9.2f %9.2f %9.1f | %9.2f %9.2f %9.1f | %8.2f %8.2f | %s\n" "$complex" "$algorithm" "$f" \
        "$ow" "$oc" "$(awk -v m="$om" 'BEGIN { print m / 1024 }')" \
        "$nw" "$nc" "$(awk -v m="$nm" 'BEGIN { print m / 1024 }')" \
        "$(awk -v a="$oc" -v b="$nc" 'BEGIN { print (b > 0 ? a / b : 0) }')" \
        "$(awk -v a="$nm" -v b="$om" 'BEGIN { print (b > 0 ? a / b : 0) }')" "$verdict"
      unset wall cpu mem
    done
  done
done
