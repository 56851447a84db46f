#!/usr/bin/env bash
# Makes a copy of the example folder whose queries are each repeated a number of
# times: the sequence letters, the profile rows and the prediction rows, renumbered
# so that copy k of position p is position p + k * length. Everything else links
# to examples/. Run Quorvane on it exactly as on examples/, with VOSKAL_HOME set to
# the new folder.
#   make_repeated_examples.sh FACTOR OUTDIR
set -euo pipefail

if [ $# -ne 2 ] || ! [[ "$1" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 FACTOR OUTDIR" >&2
  exit 2
fi
factor="$1"
out="$2"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
examples="$root/examples"

mkdir -p "$out/queries"
for entry in "$examples"/*; do
  name="$(basename "$entry")"
  [ "$name" = queries ] && continue
  ln -sfn "$entry" "$out/$name"
done

# Copies standard input with its numbered rows (lines matching ROW_PATTERN) given
# FACTOR times, the position number of copy k raised by k * LENGTH and printed in
# a field of WIDTH: repeat_rows ROW_PATTERN WIDTH (FACTOR and LENGTH from the caller).
repeat_rows() {
  awk -v f="$factor" -v n="$length" -v pattern="$1" -v width="$2" '
    $0 ~ pattern { rows[++r] = $0; next }
    r == 0 { head = head $0 "\n"; next }
    { tail = tail $0 "\n" }
    END {
      printf "%s", head
      for (k = 0; k < f; k++)
        for (i = 1; i <= r; i++) {
          line = rows[i]
          match(line, /^ *[0-9]+/)
          num = substr(line, 1, RLENGTH) + 0
          printf "%*d%s\n", width, num + k * n, substr(line, RLENGTH + 1)
        }
      printf "%s", tail
    }'
}

for seq in "$examples"/queries/*.seq; do
  stem="$(basename "$seq" .seq)"
  letters="$(tail -n +2 "$seq" | tr -d ' \n\r')"
  length="${#letters}"
  {
    head -n 1 "$seq"
    for ((k = 0; k < factor; k++)); do printf "%s" "$letters"; done | fold -w 60
    echo
  } >"$out/queries/$stem.seq"

  # Profile: rows start with the position number in a field of 5; prediction
  # (PSIPRED): in a field of 4. The lines before the first row and after the
  # last are kept once.
  repeat_rows '^ *[0-9]+ [A-Za-z] ' 5 <"$examples/queries/$stem.psp" >"$out/queries/$stem.psp"
  repeat_rows '^ *[0-9]+ [A-Za-z] [A-Za-z] ' 4 <"$examples/queries/$stem.ss2" >"$out/queries/$stem.ss2"
done
echo "$out"
