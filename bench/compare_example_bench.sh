#!/usr/bin/env bash
# Side-by-side whole-run benchmark and output comparison of two Quorvane builds on
# the example complexes, with each query 1, 2, 4 and 6 times as long
# (bench/make_repeated_examples.sh; 6 times is the long-query case, about 650 and
# 700 residues for 1vfbAB). For every case the two builds run alternately, each run
# in a fresh temporary working directory; the script prints the median wall time,
# CPU time (user + system) and peak memory (maximum resident set size) of each build,
# and whether the two builds left the same bytes: exit status, standard output,
# standard error and every file written (the CPU seconds of Corvanth_cpu.log
# masked). A case whose outputs differ keeps its two directories and names them.
#   compare_example_bench.sh OLD_BINARY NEW_BINARY
#   RUNS        runs per build and case (default 3)
#   ALGORITHMS  algorithms (default "ip np nc global")
#   COMPLEXES   complexes (default "1vfbAB 4pouAB")
#   FACTORS     query repeat factors (default "1 2 4 6")
# Exits with 1 when any case differs.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 OLD_BINARY NEW_BINARY" >&2
  exit 2
fi
old="$(realpath "$1")"
new="$(realpath "$2")"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${RUNS:-3}"
algorithms="${ALGORITHMS:-ip np nc global}"
complexes="${COMPLEXES:-1vfbAB 4pouAB}"
factors="${FACTORS:-1 2 4 6}"

if [ ! -x /usr/bin/time ]; then
  echo "/usr/bin/time is needed (Debian package: time)" >&2
  exit 1
fi

scratch="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-compare.XXXXXX")"
keep=0
trap '[ "$keep" = 1 ] || rm -rf "$scratch"' EXIT
for f in $factors; do "$root/bench/make_repeated_examples.sh" "$f" "$scratch/data-x$f" >/dev/null; done

# Median of the numbers given one per line on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One run: binary, data folder, algorithm, complex, query pair, working directory.
# Leaves status.txt and the outputs in the directory, with the CPU seconds of the
# CPU log masked, and GNU time's report beside it (WORK.time), whose last line is
# "wall user system maxKB".
run_one() {
  local binary="$1" data="$2" algorithm="$3" complex="$4" pair="$5" work="$6"
  rm -rf "$work"
  mkdir -p "$work"
  (
    cd "$work"
    status=0
    VOSKAL_HOME="$data" /usr/bin/time -f "%e %U %S %M" -o "$work.time" \
      "$binary" -c "$data/VOSKAL.conf" -a "$algorithm" -o out.txt "$complex" "$pair" >stdout.txt 2>stderr.txt ||
      status=$?
    echo "$status" >status.txt
  )
  [ -f "$work/Corvanth_cpu.log" ] && sed -i 's/cpu=[0-9.]*/cpu=_/' "$work/Corvanth_cpu.log"
  return 0
}

printf "%-7s %-6s %-3s | %9s %9s %9s | %9s %9s %9s | %8s %8s | %s\n" complex alg x \
  "old wall" "old cpu" "old MB" "new wall" "new cpu" "new MB" "cpu o/n" "mem n/o" outputs
failed=0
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
          run_one "$binary" "$data" "$algorithm" "$complex" "$pair" "$scratch/run-$side"
          # GNU time writes "Command exited with non-zero status N" (or "Command
          # terminated by signal N") before its format line: the numbers are the
          # last line.
          read -r w u s m < <(tail -n 1 "$scratch/run-$side.time")
          wall[$side]+="$w "
          cpu[$side]+="$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }') "
          mem[$side]+="$m "
        done
        if [ "$verdict" = identical ] && ! diff -r -q "$scratch/run-old" "$scratch/run-new" >/dev/null; then
          kept="$scratch/differs-$complex-$algorithm-x$f"
          mkdir -p "$kept"
          mv "$scratch/run-old" "$kept/old"
          mv "$scratch/run-new" "$kept/new"
          verdict="DIFFERENT: $kept"
          keep=1
          failed=1
        fi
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
exit "$failed"
