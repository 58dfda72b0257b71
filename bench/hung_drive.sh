#!/usr/bin/env bash
# What one hung drive costs the rest of the host: a headless host with the
# item, a healthy drive and a drive that takes every command and answers none
# (its latency far beyond any time-out). It times, each bounded by a time-out:
# the press that opens the menu (once the item is shown), a choice on the
# healthy drive (2 s later, and again the moment a command reaches the hung
# drive, followed by a press and a scan of the healthy drive), a scan of the
# hung drive, `deskbar items` while a second
# Velarion is refused, and `deskbar quit`. The same steps without the hung
# drive, in the same run, are the bare baseline; every build given is
# measured beside it, at once. With a build from before the hang was
# bounded, a run takes about 20 minutes.
# Usage: bench/hung_drive.sh [build directory...]   (default build/default)
set -uo pipefail
cd "$(dirname "$0")/.."
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(build/default)
scratch=$(mktemp -d)
hosts=()
cleanup() {
  for pid in "${hosts[@]}"; do kill -9 "$pid" 2>/dev/null; done
  rm -rf "$scratch"
}
trap cleanup EXIT

healthy_identity="PLEXTOR DVDR PX-716A 1.11"

# A world of its own: runtime, settings and device folders.
world() {
  local dir=$1
  mkdir -p "$dir/run" "$dir/settings" "$dir/dev/scsi/0/0/0/0"
  chmod 700 "$dir/run" "$dir/settings"
  printf 'vendor = "PLEXTOR"\nproduct = "DVDR PX-716A"\nrevision = "1.11"\nspeeds = 706 1411 2822 4234 5645 7056\n' \
    >"$dir/dev/scsi/0/0/0/0/raw"
}

in_world() {
  local dir=$1
  shift
  env BE_RUNTIME_DIR="$dir/run" BE_SETTINGS_DIR="$dir/settings" BE_DEVICE_ROOT="$dir/dev" \
    DISPLAY= WAYLAND_DISPLAY= "$@"
}

# Seconds that a command run in a world took, and its exit status, or "> N s"
# when its time-out ended it.
timed() {
  local limit=$1 dir=$2
  shift 2
  local start end status
  start=$(date +%s.%N)
  in_world "$dir" timeout "$limit" "$@" >/dev/null 2>&1
  status=$?
  end=$(date +%s.%N)
  if [ $status -eq 124 ]; then
    printf '> %d s' "$limit"
  else
    awk -v start="$start" -v end="$end" -v status="$status" \
      'BEGIN { printf "%.2f s (exit %d)", end - start, status }'
  fi
}

# The healthy drive's stored list, written by a scan, for every world.
make_settings() {
  local build=$1 dir="$scratch/seed"
  world "$dir"
  in_world "$dir" "$build/bin/deskbar" serve --headless >"$dir/host.log" 2>&1 &
  local host=$!
  hosts+=("$host")
  for _ in $(seq 50); do in_world "$dir" "$build/bin/deskbar" items >/dev/null 2>&1 && break; sleep 0.1; done
  in_world "$dir" "$build/bin/Velarion"
  sleep 1
  in_world "$dir" "$build/bin/deskbar" press VelarionDeskbarView primary
  in_world "$dir" "$build/bin/deskbar" choose "$healthy_identity" "Scan..."
  in_world "$dir" "$build/bin/deskbar" quit
  wait "$host"
  cp "$dir/settings/Velarion" "$scratch/Velarion.settings"
}

scenario() {
  local build=$1 hung=$2 dir=$3
  world "$dir"
  cp "$scratch/Velarion.settings" "$dir/settings/Velarion"
  if [ "$hung" = yes ]; then
    mkdir -p "$dir/dev/scsi/1/0/0/0"
    printf 'latency_ms = 600000\nlog = "%s"\n' "$dir/hung.log" >"$dir/dev/scsi/1/0/0/0/raw"
  fi
  local deskbar="$build/bin/deskbar"
  in_world "$dir" "$deskbar" serve --headless >"$dir/host.log" 2>&1 &
  local host=$!
  echo "$host" >"$dir/host.pid"
  for _ in $(seq 50); do in_world "$dir" "$deskbar" items >/dev/null 2>&1 && break; sleep 0.1; done
  {
    in_world "$dir" "$build/bin/Velarion" >/dev/null 2>&1
    echo "  press that opens the menu:      $(timed 420 "$dir" "$deskbar" press VelarionDeskbarView primary)"
    sleep 2
    echo "  choice on the healthy drive:    $(timed 320 "$dir" "$deskbar" choose "$healthy_identity" 8)"
    if [ "$hung" = yes ]; then
      # Once more, the moment a command reaches the hung drive.
      in_world "$dir" timeout 60 "$deskbar" press VelarionDeskbarView primary >/dev/null 2>&1
      local seen
      seen=$(wc -l <"$dir/hung.log")
      for _ in $(seq 1200); do [ "$(wc -l <"$dir/hung.log")" -gt "$seen" ] && break; sleep 0.1; done
      echo "  the same while it is tried:     $(timed 320 "$dir" "$deskbar" choose "$healthy_identity" 16)"
      echo "  a press while it is tried:      $(timed 320 "$dir" "$deskbar" press VelarionDeskbarView primary)"
      echo "  scan of the healthy drive:      $(timed 320 "$dir" "$deskbar" choose "$healthy_identity" "Scan...")"
      in_world "$dir" timeout 60 "$deskbar" press VelarionDeskbarView primary >/dev/null 2>&1
      echo "  scan of the hung drive:         $(timed 300 "$dir" "$deskbar" choose "Error!" "Scan...")"
    fi
    in_world "$dir" "$build/bin/Velarion" >/dev/null 2>&1 &
    sleep 0.5
    echo "  items during a second Velarion: $(timed 60 "$dir" "$deskbar" items)"
    echo "  quit:                           $(timed 60 "$dir" "$deskbar" quit)"
  } >"$dir/figures"
  kill -9 "$host" 2>/dev/null
  wait "$host" 2>/dev/null
}

make_settings "${builds[-1]}"
scenario "${builds[-1]}" no "$scratch/baseline" &
runs=($!)
for i in "${!builds[@]}"; do
  scenario "${builds[$i]}" yes "$scratch/hung$i" &
  runs+=($!)
done
for pid in "${runs[@]}"; do wait "$pid"; done

echo "baseline, no hung drive (${builds[-1]}):"
cat "$scratch/baseline/figures"
for i in "${!builds[@]}"; do
  echo "one drive hung (${builds[$i]}):"
  cat "$scratch/hung$i/figures"
  # Only the first press meets the first time-out; what any later step
  # costs is what the hung drive costs the rest once it is known.
  awk -F': *' 'NR > 1 { t = $2; sub(/^> /, "", t); sub(/ s.*/, "", t); if (t + 0 > worst) worst = t + 0 }
    END { printf "  worst after the first time-out: %.2f s\n", worst }' "$scratch/hung$i/figures"
done
