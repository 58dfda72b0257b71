# What the desktop tests share, sourced by each once its session is set up
# ($work, $mode, $deskbar and $velarion set): the processes to end, the
# polling, the emulated drive, and the item's pixels and bus name.

. "$(dirname "${BASH_SOURCE[0]}")/../support/own-processes.sh"
pids=()
# The logs shown when the test fails.
logs=(host.log drive.log)

finish() {
	local status=$?
	# The last started first: the host before its tray and its display.
	local i
	for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
		kill_own "${pids[i]}"
	done
	wait 2>/dev/null
	if [ "$status" -ne 0 ]; then
		for log in "${logs[@]}"; do
			[ -f "$work/$log" ] && { echo "--- $log"; tail -n 40 "$work/$log"; }
		done
	fi
	exit "$status"
}
trap finish EXIT

fail() {
	echo "FAIL ($mode): $*"
	exit 1
}

# Polls a command until it succeeds, for about twenty seconds (a loaded
# machine is slow to start desktop programs).
wait_for() {
	local i
	for ((i = 0; i < 200; i++)); do
		"$@" && return 0
		sleep 0.1
	done
	"$@"
}

# --- the drive and the host's folders

export BE_RUNTIME_DIR=$work/run
export BE_SETTINGS_DIR=$work/settings
export BE_DEVICE_ROOT=$work/dev/disk
mkdir -p "$BE_RUNTIME_DIR" "$BE_SETTINGS_DIR" "$BE_DEVICE_ROOT/scsi/0/0/0/0"
chmod 700 "$BE_RUNTIME_DIR"
# Two speeds, 706 and 1411 KB/s: a scan finds the factors 4 and 8.
cat >"$BE_DEVICE_ROOT/scsi/0/0/0/0/raw" <<EOF
speeds = 706 1411
log = "$work/drive.log"
EOF
: >"$work/drive.log"

# What the view draws, as a headless host of its own saves it ($work/icon.png):
# the pixels to look for on the screen.
headless_icon() (
	export BE_RUNTIME_DIR=$work/headless
	mkdir -p "$BE_RUNTIME_DIR" && chmod 700 "$BE_RUNTIME_DIR"
	BE_SETTINGS_DIR=$work/headless "$deskbar" serve --headless >"$work/headless.log" 2>&1 &
	local pid=$!
	wait_for "$deskbar" items >/dev/null 2>&1 &&
		"$deskbar" add "$velarion" &&
		"$deskbar" icon VelarionDeskbarView "$work/icon.png"
	local status=$?
	"$deskbar" quit
	wait "$pid"
	return $status
)

# The bus name of the first item that the StatusNotifierWatcher lists, which
# names it by its bus name or by its unique name and object path.
registered_item() {
	dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
		org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
		string:RegisteredStatusNotifierItems 2>/dev/null |
		grep -o 'string "[^"]*"' | head -n 1 | sed 's/^string "//; s/"$//; s|/.*||'
}

# Whether a StatusNotifier tray has registered with the watcher.
status_notifier_tray_up() {
	dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
		org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
		string:IsStatusNotifierHostRegistered 2>/dev/null | grep -q 'boolean true'
}
