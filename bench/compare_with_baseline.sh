#!/usr/bin/env bash
# Runs two Quorvane builds side by side on the example complexes and compares
# every output byte for byte: exit status, -o file, result, alignment and XML
# files, error log, standard output and standard error. Each run has its own
# fresh working directory. ip and global mode, on examples/ and on copies whose
# queries are repeated (bench/make_repeated_examples.sh).
#   compare_with_baseline.sh CANDIDATE BASELINE
#   ALGORITHMS  algorithms (default "ip global")
#   COMPLEXES   complexes (default "1vfbAB 4pouAB")
#   FACTORS     query repeats (default "1 2 4")
# Exits 1 when any output differs; the runs stay in a temporary folder then.
set -uo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 CANDIDATE BASELINE" >&2
  exit 2
fi
candidate="$(realpath "$1")"
baseline="$(realpath "$2")"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-compare.XXXXXX")"
outputs="rc.txt out.txt Corvanth_result.dat Corvanth_align.dat Corvanth_threading.xml Corvanth_error.log stdout.txt stderr.txt"

# run BINARY DIR HOME ALGORITHM COMPLEX PAIR
run() {
  mkdir -p "$2"
  (cd "$2" && VOSKAL_HOME="$3" "$1" -c "$3/VOSKAL.conf" -a "$4" -o out.txt "$5" "$6" \
     >stdout.txt 2>stderr.txt; echo $? >rc.txt)
}

failed=0
for factor in ${FACTORS:-1 2 4}; do
  home="$root/examples"
  if [ "$factor" != 1 ]; then
    home="$work/examples-x$factor"
    bash "$root/bench/make_repeated_examples.sh" "$factor" "$home" >/dev/null
  fi
  for complex in ${COMPLEXES:-1vfbAB 4pouAB}; do
    pair="${complex:0:5}+${complex:0:4}${complex:5:1}"
    for algorithm in ${ALGORITHMS:-ip global}; do
      case="$complex-$algorithm-x$factor"
      run "$baseline" "$work/$case/baseline" "$home" "$algorithm" "$complex" "$pair" &
      run "$candidate" "$work/$case/candidate" "$home" "$algorithm" "$complex" "$pair" &
      wait
      differ=""
      for f in $outputs; do
        cmp -s "$work/$case/baseline/$f" "$work/$case/candidate/$f" || differ="$differ $f"
      done
      if [ -n "$differ" ]; then
        echo "DIFFERENT $case:$differ"
        failed=1
      else
        echo "same      $case"
      fi
    done
  done
done
if [ "$failed" = 0 ]; then
  rm -rf "$work"
else
  echo "runs kept in $work" >&2
fi
exit "$failed"
