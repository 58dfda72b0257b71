#!/usr/bin/env bash
# The system calls of one keeper pass over one emulated drive, through the
# platform and straight to the driver, and as the keeper makes it with a CD
# and with a DVD in the drive: each pass is run 1000 and 2000 times
# under strace, and the difference divided by 1000, so that what the run
# costs besides the passes drops out.
# Usage: bench/drive_syscalls.sh [build directory, default build/default]
set -euo pipefail
cd "$(dirname "$0")/.."
bench="${1:-build/default}/bin/drive_bench"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# strace -c table -> "syscall calls" lines
count() {
  strace -f -c -o "$scratch/table" "$bench" --benchmark_filter="^$1/iterations:$2\$" \
    >"$scratch/output" 2>&1 || { cat "$scratch/output" >&2; exit 1; }
  awk '$1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" { print $NF, $4 }' "$scratch/table" | sort
}

for pass in BM_KeeperPassThroughThePlatform BM_KeeperPassStraightToTheDriver BM_KeeperPassWithACd \
  BM_KeeperPassWithADvd; do
  count "$pass" 1000 >"$scratch/short"
  count "$pass" 2000 >"$scratch/long"
  echo "$pass: system calls per pass"
  join -a 2 -e 0 -o 0,1.2,2.2 "$scratch/short" "$scratch/long" |
    awk '{ per = ($3 - $2) / 1000; if (per >= 0.5) { printf "  %-12s %5.1f\n", $1, per; total += per } }
         END { printf "  %-12s %5.1f\n", "total", total }'
done
