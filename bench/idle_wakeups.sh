#!/usr/bin/env bash
# How often an idle Deskbar host wakes: a headless host and a desktop host
# (Xvfb, trayer as its tray), each with the program's item and two emulated
# drives, side by side over the same seconds. A wake-up is a context switch
# of any of the host's threads (voluntary and not, from /proc/PID/task/*/status);
# the headless host's are the keeper's, the baseline.
#
# usage: bench/idle_wakeups.sh [BIN_DIR [SECONDS]]   (default build/default/bin, 20)
set -euo pipefail

bin=${1:-build/default/bin}
seconds=${2:-20}
deskbar=$bin/deskbar
velarion=$bin/Velarion
for program in "$deskbar" "$velarion"; do
	[ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }
done
for program in Xvfb trayer; do
	command -v "$program" >/dev/null || { echo "$program is not installed (scripts/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
	local i
	for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
		kill "${pids[i]}" 2>/dev/null || true
	done
	wait 2>/dev/null || true
	rm -rf "$work"
}
trap cleanup EXIT

wait_for() {
	local i
	for ((i = 0; i < 100; i++)); do
		"$@" >/dev/null 2>&1 && return 0
		sleep 0.1
	done
	echo "timed out: $*" >&2
	exit 1
}

# Two emulated drives, shared by both hosts (each keeps its own state), laid
# out as scripts/run lays them out: each logs its commands beside itself, in
# the tree that the hosts watch.
for n in 0 1; do
	mkdir -p "$work/dev/disk/scsi/$n/0/0/0"
	printf 'speeds = 706 1411 2822\nlog = "%s"\n' "$work/dev/disk/drive$n.log" >"$work/dev/disk/scsi/$n/0/0/0/raw"
done

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
wait_for test -s "$work/display"
display=:$(head -n 1 "$work/display")
DISPLAY=$display trayer --edge bottom --align right --widthtype request --height 24 >/dev/null 2>&1 &
pids+=($!)
sleep 1

# Starts a host in a runtime folder of its own, adds the item; prints its pid.
start_host() {
	local name=$1
	shift
	local run=$work/$name
	mkdir -p "$run/run" "$run/settings" "$run/home"
	chmod 700 "$run/run"
	(
		export BE_RUNTIME_DIR=$run/run BE_SETTINGS_DIR=$run/settings BE_DEVICE_ROOT=$work/dev/disk
		export HOME=$run/home
		unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
		"$@" "$deskbar" serve >"$run/host.log" 2>&1 &
		echo $! >"$run/pid"
		wait_for "$deskbar" items
		"$velarion" >/dev/null
	)
	cat "$run/pid"
}
headless=$(start_host headless env -u DISPLAY)
desktop=$(start_host desktop env DISPLAY="$display")
pids+=($headless $desktop)

# Context switches of all of a process's threads so far.
switches() {
	cat /proc/"$1"/task/*/status 2>/dev/null |
		awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}

# Each thread's context switches so far: "tid name count", one a line.
per_thread() {
	local task
	for task in /proc/"$1"/task/*; do
		echo "${task##*/} $(tr ' ' _ <"$task/comm") $(awk '/ctxt_switches:/ { n += $2 } END { print n + 0 }' "$task/status" 2>/dev/null)"
	done 2>/dev/null | sort
}
# The threads that woke between two of those, with how often.
woke() {
	join -o 1.2,1.3,2.3 "$1" "$2" | awk '$3 > $2 { printf " %s:%d", $1, $3 - $2 }'
}

# Let start-up settle (the first keeper passes, the tray docking).
sleep 3
per_thread "$headless" >"$work/h0"
per_thread "$desktop" >"$work/d0"
h0=$(switches "$headless")
d0=$(switches "$desktop")
sleep "$seconds"
h1=$(switches "$headless")
d1=$(switches "$desktop")
per_thread "$headless" >"$work/h1"
per_thread "$desktop" >"$work/d1"

h=$((h1 - h0))
d=$((d1 - d0))
awk -v h="$h" -v d="$d" -v s="$seconds" 'BEGIN {
	printf "idle wake-ups over %d s (context switches of all threads)\n", s
	printf "  headless host: %6d  (%.1f/s)\n", h, h / s
	printf "  desktop host:  %6d  (%.1f/s)\n", d, d / s
	if (h > 0) printf "  desktop / headless: %.2f\n", d / h
}'
echo "  threads that woke, headless:$(woke "$work/h0" "$work/h1")"
echo "  threads that woke, desktop: $(woke "$work/d0" "$work/d1")"
