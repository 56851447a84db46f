#!/usr/bin/env bash
# Runs this build and a reference build of Quorvane on the same inputs, each in a
# fresh working directory, and compares byte for byte everything a run leaves:
# exit status, standard output, standard error and every file written (the CPU
# seconds of Corvanth_cpu.log masked). Covers both example complexes in ip, np, nc
# and global mode, and the queries repeated 2 and 4 times in ip and global mode.
#   compare_with_baseline.sh REFERENCE_BINARY [BINARY]
# BINARY defaults to build-rel/Quorvane of this tree. Prints one line per case and
# exits 1 when any case differs (its two directories are kept and named).
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ref="$(realpath "${1:?usage: $0 REFERENCE_BINARY [BINARY]}")"
new="$(realpath "${2:-$root/build-rel/Quorvane}")"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-compare.XXXXXX")"

bash "$root/bench/make_repeated_examples.sh" 2 "$scratch/x2" >/dev/null
bash "$root/bench/make_repeated_examples.sh" 4 "$scratch/x4" >/dev/null

cases=()
for complex in 1vfbAB 4pouAB; do
  for algorithm in ip np nc global; do cases+=("$root/examples $complex $algorithm"); done
  for factor in x2 x4; do
    for algorithm in ip global; do cases+=("$scratch/$factor $complex $algorithm"); done
  done
done

run() {  # run BINARY HOME COMPLEX ALGORITHM DIR
  local pair="${3:0:5}+${3:0:4}${3:5:1}"
  mkdir -p "$5"
  (cd "$5" && VOSKAL_HOME="$2" "$1" -c "$2/VOSKAL.conf" -a "$4" -o out.txt "$3" "$pair" \
     >stdout.txt 2>stderr.txt; echo $? >status.txt)
  [ -f "$5/Corvanth_cpu.log" ] && sed -i 's/cpu=[0-9.]*/cpu=_/' "$5/Corvanth_cpu.log"
}

failed=0
n=0
for c in "${cases[@]}"; do
  read -r home complex algorithm <<<"$c"
  n=$((n + 1))
  a="$scratch/$n-ref" b="$scratch/$n-new"
  run "$ref" "$home" "$complex" "$algorithm" "$a"
  run "$new" "$home" "$complex" "$algorithm" "$b"
  label="$(basename "$home") $complex $algorithm"
  if diff -r -q "$a" "$b" >/dev/null; then
    echo "same      $label ($(ls "$b" | wc -l) files)"
    rm -rf "$a" "$b"
  else
    echo "DIFFERENT $label: $a $b"
    diff -r -q "$a" "$b" | head -5
    failed=1
  fi
done
[ "$failed" = 0 ] && rm -rf "$scratch"
exit "$failed"
