#!/usr/bin/env bash
# The Deskbar host on a real X desktop: Xvfb as the screen, xdotool as the
# person's hand, and the program image's item in the host.
#
# tray:  trayer is the system tray. A right click on the tray icon opens the
#        menu, the pointer scans the emulated drive and then chooses its
#        lowest factor, and the drive's log shows the SET CD SPEED it sent.
# shelf: no tray at all. The icon sits in the host's own small window; its
#        menu, worked with the keyboard, opens the About alert, and Escape
#        closes that.
#
# usage: desktop_tray_test.sh DESKBAR VELARION ARTEFACT_DIR tray|shelf
# Exits 77 (skipped) when the desktop programs are not installed.
set -uo pipefail

deskbar=$1
velarion=$2
artefacts=$3
mode=$4

if [ -n "${DESKTOP_TEST_SKIP:-}" ]; then
	echo "SKIP: $DESKTOP_TEST_SKIP"
	exit 77
fi
for program in Xvfb trayer xdotool xwininfo import; do
	if ! command -v "$program" >/dev/null; then
		echo "SKIP: $program is not installed (scripts/install-deps installs it)"
		exit 77
	fi
done

work=$(mktemp -d)
mkdir -p "$artefacts"
pids=()

finish() {
	local status=$?
	for pid in "${pids[@]}"; do
		kill "$pid" 2>/dev/null
	done
	wait 2>/dev/null
	if [ "$status" -ne 0 ]; then
		for log in host.log trayer.log xvfb.log drive.log; do
			[ -f "$work/$log" ] && { echo "--- $log"; tail -n 40 "$work/$log"; }
		done
	fi
	rm -rf "$work"
	exit "$status"
}
trap finish EXIT

fail() {
	echo "FAIL: $*"
	exit 1
}

# Polls a command until it succeeds, for about ten seconds.
wait_for() {
	local i
	for ((i = 0; i < 100; i++)); do
		"$@" && return 0
		sleep 0.1
	done
	"$@"
}

# --- the drive and the host's folders

export BE_RUNTIME_DIR=$work/run
export BE_SETTINGS_DIR=$work/settings
export BE_DEVICE_ROOT=$work/dev/disk
export HOME=$work/home
unset WAYLAND_DISPLAY
mkdir -p "$BE_RUNTIME_DIR" "$BE_SETTINGS_DIR" "$HOME" "$BE_DEVICE_ROOT/scsi/0/0/0/0"
chmod 700 "$BE_RUNTIME_DIR"
# Two speeds, 706 and 1411 KB/s: a scan finds the factors 4 and 8.
cat >"$BE_DEVICE_ROOT/scsi/0/0/0/0/raw" <<EOF
speeds = 706 1411
log = "$work/drive.log"
EOF
: >"$work/drive.log"

# --- the desktop

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_for test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=:$(head -n 1 "$work/display")

if [ "$mode" = tray ]; then
	trayer --edge bottom --align right --widthtype request --height 24 --SetDockType true \
		--transparent false --tint 0x808080 >"$work/trayer.log" 2>&1 &
	pids+=($!)
	tray_up() { xwininfo -root -tree 2>/dev/null | grep -q '("panel" "trayer")'; }
	wait_for tray_up || fail "trayer did not show its panel"
fi

# --- the host and the item

"$deskbar" serve >"$work/host.log" 2>&1 &
host=$!
pids+=($host)
wait_for "$deskbar" items >/dev/null 2>&1 || fail "the host does not answer"

"$velarion" || fail "the program image did not install its item"
has_item() { "$deskbar" items | grep -qx VelarionDeskbarView; }
wait_for has_item || fail "the item is not on the shelf"

# The tray icon: the host's window that trayer took into its panel.
tray_icon() {
	xwininfo -root -tree 2>/dev/null | awk '
		/\("panel" "trayer"\)/ { match($0, /^ */); panel = RLENGTH; inside = 1; next }
		inside { match($0, /^ */); if (RLENGTH <= panel) inside = 0 }
		inside && /\("deskbar" "deskbar"\)/ {
			# WxH+x+y  +X+Y: size, then the position on the screen.
			for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+/) { size = $i; at = $(i + 1) }
			split(size, wh, /[x+]/); split(at, xy, /\+/)
			if (wh[1] >= 8 && wh[2] >= 8) { print xy[2] + int(wh[1] / 2), xy[3] + int(wh[2] / 2); exit }
		}'
}

# Without a tray, the host's small frameless window that holds the icon.
shelf_icon() {
	local id
	for id in $(xwininfo -root -children 2>/dev/null | awk '/\("deskbar" "deskbar"\)/ { print $1 }'); do
		xwininfo -id "$id" 2>/dev/null | awk '
			/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
			/Width:/ { w = $NF } /Height:/ { h = $NF } /Map State: IsViewable/ { shown = 1 }
			END { if (shown && w >= 16 && w <= 30 && h >= 16 && h <= 30) print x + int(w / 2), y + int(h / 2) }'
	done | head -n 1
}

if [ "$mode" = tray ]; then
	find_icon=tray_icon
else
	find_icon=shelf_icon
fi
icon_shown() { [ -n "$($find_icon)" ]; }
wait_for icon_shown || fail "no icon on the desktop ($mode)"
read -r icon_x icon_y <<<"$($find_icon)"
echo "icon at $icon_x,$icon_y"

# --- the pop-up menus

# The host's mapped top-level windows wider than its own shelf: its pop-up
# menus and alerts. One line each: id left top width height.
popups() {
	local id
	for id in $(xwininfo -root -children 2>/dev/null | awk '/\("deskbar" "deskbar"\)/ { print $1 }'); do
		xwininfo -id "$id" 2>/dev/null | awk -v id="$id" '
			/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
			/Width:/ { w = $NF } /Height:/ { h = $NF } /Map State: IsViewable/ { shown = 1 }
			END { if (shown && w > 30 && h >= 10) print id, x, y, w, h }'
	done
}
popup_count() { popups | wc -l; }
popups_are() { [ "$(popup_count)" -eq "$1" ]; }

click() {
	xdotool mousemove "$1" "$2"
	sleep 0.3
	xdotool click "$3"
	sleep 0.3
}

# Opens the menu from the tray icon and the drive's submenu from its first
# line; leaves the submenu's geometry in sub_x sub_y sub_w sub_h.
open_drive_submenu() {
	wait_for popups_are 0 || fail "a menu is still open"
	click "$icon_x" "$icon_y" 3
	wait_for popups_are 1 || fail "the right click opened no menu"
	local id x y w h
	read -r id x y w h <<<"$(popups)"
	top_id=$id
	# The drive's submenu is the menu's first line.
	click $((x + w / 3)) $((y + 10)) 1
	wait_for popups_are 2 || fail "the drive's submenu did not open"
	read -r id sub_x sub_y sub_w sub_h <<<"$(popups | grep -v "^$top_id ")"
	echo "submenu at $sub_x,$sub_y ${sub_w}x$sub_h"
}

if [ "$mode" = tray ]; then
	open_drive_submenu
	import -window root "$artefacts/desktop_menu.png" || fail "no screenshot"
	# "Scan..." is the submenu's last line: the drive knows no factor yet.
	click $((sub_x + sub_w / 3)) $((sub_y + sub_h - 10)) 1
	wait_for popups_are 0 || fail "choosing Scan... left a menu open"

	# The scan rebuilds the menu on the shelf's thread before it handles the
	# next press, so the next menu shows what it found: 4, 8, a line, Scan...
	open_drive_submenu
	import -window root "$artefacts/desktop_factors.png" || fail "no screenshot"
	lines_before=$(wc -l <"$work/drive.log")
	click $((sub_x + sub_w / 3)) $((sub_y + 10)) 1
	wait_for popups_are 0 || fail "choosing a factor left a menu open"

	# 4 x 177 KB/s = 708 = 0x02c4: SET CD SPEED (0xbb), then the read speed.
	chosen() { tail -n +$((lines_before + 1)) "$work/drive.log" | grep -q '^bb 00 02 c4'; }
	wait_for chosen || fail "the drive never got SET CD SPEED 4x (bb 00 02 c4)"
	echo "the drive got: $(tail -n +$((lines_before + 1)) "$work/drive.log" | grep -m1 '^bb 00 02 c4')"
else
	# The menu's last lines are About, a line and Quit: Up twice from nothing
	# chosen is About.
	wait_for popups_are 0 || fail "a window is open before the press"
	click "$icon_x" "$icon_y" 3
	wait_for popups_are 1 || fail "the right click opened no menu"
	menu_id=$(popups | awk '{ print $1 }')
	import -window root "$artefacts/desktop_shelf_menu.png" || fail "no screenshot"
	xdotool key Up
	sleep 0.2
	xdotool key Up
	sleep 0.2
	xdotool key Return
	alert_up() { popups_are 1 && [ "$(popups | awk '{ print $1 }')" != "$menu_id" ]; }
	wait_for alert_up || fail "choosing About showed no alert"
	import -window root "$artefacts/desktop_about.png" || fail "no screenshot"
	# The alert has the keyboard from the start; Escape is its "Ok".
	xdotool key Escape
	wait_for popups_are 0 || fail "Escape left the alert open"
	echo "the About alert came and went"
fi

# --- leaving

"$deskbar" quit || fail "the host did not quit"
wait "$host"
status=$?
[ "$status" -eq 0 ] || fail "the host ended with status $status"
echo "PASS: the item on the desktop ($mode)"
