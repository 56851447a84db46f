#!/usr/bin/env bash
# Threads the example complex 1vfbAB (examples/, see examples/README.md) with the
# default algorithm: installs what is missing, builds a release build of Quorvane in
# build-release/, runs it in a fresh temporary working directory with an output file
# (-o), and prints where the result, alignment and output files are.
# JOBS sets the number of parallel compile jobs (default: all processors).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
examples="$root/examples"
build="$root/build-release"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target Quorvane >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-example.XXXXXX")"
cd "$work"
command=(env "VOSKAL_HOME=$examples" "$build/Quorvane" -c "$examples/VOSKAL.conf" -o 1vfbAB.out 1vfbAB 1vfbA+1vfbB)
echo "working directory: $work"
echo "running: VOSKAL_HOME=$examples $build/Quorvane -c $examples/VOSKAL.conf -o 1vfbAB.out 1vfbAB 1vfbA+1vfbB"
status=0
"${command[@]}" >stdout.txt 2>stderr.txt || status=$?
if [ "$status" -ne 0 ]; then
  echo "Quorvane ended with status $status; last lines of its standard error:" >&2
  tail -n 20 stderr.txt >&2
  exit "$status"
fi

grep '^interfacial energy: ' stdout.txt
echo "dimer result line:   $(tail -n 1 Corvanth_result.dat)"
echo "output file (-o):    $(cat 1vfbAB.out)"
echo
echo "result file:         $work/Corvanth_result.dat"
echo "alignment file:      $work/Corvanth_align.dat"
echo "output file (-o):    $work/1vfbAB.out"
echo "XML report:          $work/Corvanth_threading.xml"
echo "CPU and error logs:  $work/Corvanth_cpu.log, $work/Corvanth_error.log"
echo "standard streams:    $work/stdout.txt, $work/stderr.txt"
