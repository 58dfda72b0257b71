#!/usr/bin/env bash
# The Deskbar host on KDE Plasma (Wayland): kwin_wayland on its virtual
# backend, plasmashell with its default panel and its system tray, kded's
# StatusNotifierWatcher. KWin hands out screenshots over D-Bus and takes
# clicks through its fake input; the tray draws the item's menu itself, and
# its choices must reach the emulated drive.
#
# plasma: plasmashell runs before the host: the icon, either click, the first
#         opening of the drive's submenu, a factor, About, a drive that comes
#         and goes, and plasmashell started again.
# late:   the host starts before plasmashell, with kded's watcher alone (as
#         at a login); the plasmashell that comes takes the icon in.
#
# usage: PlasmaTray_test.sh DESKBAR VELARION ARTEFACT_DIR MODE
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
for tool in WAYLAND_TEST_POINTER KWIN_TEST_SCREENSHOT; do
	if [ ! -x "${!tool:-}" ]; then
		echo "SKIP: no $tool (the build makes it with libwayland-dev, plasma-wayland-protocols and Qt 6)"
		exit 77
	fi
done
for program in kwin_wayland plasmashell kded5 dbus-run-session dbus-daemon dbus-send \
	dbus-update-activation-environment busctl jq compare convert readelf; do
	if ! command -v "$program" >/dev/null; then
		echo "SKIP: $program is not installed (scripts/install-deps installs it)"
		exit 77
	fi
done

. "$(dirname "$0")/ShellSession.sh"
run_as_desktop_user ASAN_OPTIONS LSAN_OPTIONS WAYLAND_TEST_POINTER KWIN_TEST_SCREENSHOT

make_user_folders
. "$(dirname "$0")/DesktopSession.sh"
logs=(host.log plasmashell.log kwin.log kded.log drive.log)
start_system_bus

# --- the compositor

# Debian gives kwin_wayland the file capability cap_sys_resource (for its
# real-time thread). Where the capability bounding set lacks it (a
# container), the kernel refuses to run the file at all; the dynamic loader
# runs it without file capabilities, which KWin does without, and KWin then
# takes its own platform plugin only when told to.
kwin=(kwin_wayland)
if ! kwin_wayland --version >/dev/null 2>&1; then
	loader=$(readelf -l "$(command -v kwin_wayland)" | sed -n 's/.*program interpreter: \(.*\)]$/\1/p')
	[ -x "$loader" ] || fail "kwin_wayland does not run, and has no loader to run it with"
	kwin=(env KWIN_FORCE_OWN_QPA=1 "$loader" "$(command -v kwin_wayland)")
	echo "kwin_wayland's file capability is refused here; it runs through $loader"
fi
# Screenshots and fake input for a program that is not one of Plasma's own.
KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 \
	"${kwin[@]}" --virtual --width 800 --height 600 --socket wayland-velarion \
	--no-lockscreen --no-global-shortcuts --no-kactivities >"$work/kwin.log" 2>&1 &
pids+=($!)
export WAYLAND_DISPLAY=wayland-velarion
kwin_up() { [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] && "$KWIN_TEST_SCREENSHOT" "$work/screen.png" 2>>"$work/kwin.log"; }
wait_for kwin_up || fail "kwin_wayland did not start"
export QT_QPA_PLATFORM=wayland XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true
# What the bus starts (kded, kactivitymanagerd, the portals) sees the session too.
dbus-update-activation-environment WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_SESSION_TYPE XDG_CURRENT_DESKTOP \
	KDE_FULL_SESSION XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME HOME DBUS_SYSTEM_BUS_ADDRESS

# kded (started by the bus) holds the StatusNotifierWatcher; a login loads
# it in kded's later phase, which only the session manager starts.
kded_up() {
	dbus-send --session --print-reply --dest=org.kde.kded5 /kded org.kde.kded5.loadModule \
		string:statusnotifierwatcher 2>/dev/null | grep -q 'boolean true'
}
wait_for kded_up || fail "kded did not load the StatusNotifierWatcher"

shot() { "$KWIN_TEST_SCREENSHOT" "$1"; }

plasmashell_pid=
start_plasmashell() {
	plasmashell --no-respawn >>"$work/plasmashell.log" 2>&1 &
	plasmashell_pid=$!
	pids+=($plasmashell_pid)
	wait_for status_notifier_tray_up || fail "plasmashell registered no StatusNotifier tray"
	# A shell that draws may still be stuck in its start (waiting for a bus
	# name that nobody here owns) and take a click only half a minute later:
	# its own thread answering a call is what says it takes clicks now.
	wait_for shell_answers || fail "plasmashell did not answer on the bus"
}
# Answered by plasmashell's own thread, once that thread is free.
shell_answers() {
	dbus-send --session --print-reply --reply-timeout=90000 --dest=org.kde.plasmashell /PlasmaShell \
		org.freedesktop.DBus.Properties.GetAll string:org.kde.PlasmaShell >/dev/null 2>&1
}
stop_plasmashell() {
	kill "$plasmashell_pid"
	wait "$plasmashell_pid" 2>/dev/null
}
# kded, and with it the watcher, that the bus started.
stop_kded() {
	local pid
	pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
		org.freedesktop.DBus.GetConnectionUnixProcessID string:org.kde.kded5 | awk '/uint32/ { print $2 }')
	[ -n "$pid" ] || fail "kded is not on the bus"
	kill "$pid"
	tray_gone() { ! status_notifier_tray_up; }
	wait_for tray_gone || fail "the StatusNotifierWatcher stayed after kded ended"
}

[ "$mode" = plasma ] && start_plasmashell

# --- the host and the item

start_host_with_item

# The panel is at the bottom, 44 pixels high; its tray draws icons at 22,
# from the item's 32 pixel picture, scaled smoothly.
icon_in_panel() {
	shot "$work/screen.png" || return 1
	icon_on_screen "$work/screen.png" 22 790,578 800x44+0+556 \
		-filter point -resize 32x32 -filter triangle -resize 22x22
}
icon_shown() { [ -n "$(icon_in_panel)" ]; }

if [ "$mode" = late ]; then
	# As at a login, kded's watcher is there before plasmashell, and already
	# says that a tray is: the item registers with it, and the host shows no
	# window of its own. The plasmashell that comes takes the icon in.
	grep -q 'no system tray' "$work/host.log" && fail "the host saw no tray beside kded's watcher: $(cat "$work/host.log")"
	# Asked again at each try: the host may register some time after it answers.
	item_registered() { [ -n "$(registered_item)" ]; }
	wait_for item_registered || fail "the item did not register with kded's watcher"
	start_plasmashell
fi

wait_for icon_shown || fail "no icon in Plasma's tray"
read -r icon_x icon_y off <<<"$(icon_in_panel)"
echo "the icon is in the tray at $icon_x,$icon_y ($off of 484 pixels differ)"
cp "$work/screen.png" "$artefacts/plasma_${mode}_tray.png"

item=$(registered_item)
[ -n "$item" ] || fail "the watcher lists no item"
menu_layout() {
	dbus-send --session --print-reply --dest="$item" /MenuBar com.canonical.dbusmenu.GetLayout \
		int32:0 int32:-1 array:string: 2>/dev/null | tr -s ' \n' ' '
}
has_label() { menu_layout | grep -qF "string \"label\" variant string \"$1\""; }
wait_for has_label 'EMULATED OPTICAL DRIVE 1.00' || fail "the exported menu has no drive: $(menu_layout | head -c 600)"

# --- both buttons: Plasma's own drawing of the menu

click() { "$WAYLAND_TEST_POINTER" 800 600 "$1" "$2" "$3"; }
away() { "$WAYLAND_TEST_POINTER" 800 600 400 300; }
# What changed on the screen above the panel (whose clock moves) since
# before.png, as "WxH+X+Y".
above_panel=800x556+0+0
changed() { shot "$work/now.png" && changed_box "$work/before.png" "$work/now.png" "$above_panel"; }
# A menu above the panel: a box of at least 150 by 80 pixels changed (a
# tooltip is smaller).
menu_box=
menu_drawn() {
	menu_box=$(changed) || return 1
	[ -n "$menu_box" ] || return 1
	local w h y
	IFS='x+' read -r w h _ y <<<"$menu_box"
	[ "$w" -ge 150 ] && [ "$h" -ge 80 ]
}
menu_closed() { [ -z "$(changed)" ]; }
close_menu() {
	click 400 300 left
	wait_for menu_closed || fail "the tray's menu stayed after a click elsewhere: $(changed)"
}

away
sleep 0.5
shot "$work/before.png"
for button in left right; do
	click "$icon_x" "$icon_y" "$button"
	wait_for menu_drawn || fail "a $button click on the icon drew no menu (changed: $(changed))"
	cp "$work/now.png" "$artefacts/plasma_${mode}_menu_$button.png"
	echo "$button click: Plasma drew the item's menu at $menu_box"
	close_menu
done

# --- the drive's submenu, at its first opening, and choices made in it

# Opens the menu with a left click and, with a click on its first line, the
# drive's submenu, which must show the drive's items at once: beside the
# menu, at least a line high. Leaves the menu's box in menu_box, the
# submenu's in sub_x sub_y sub_w sub_h.
open_drive_submenu() {
	away
	sleep 0.5
	shot "$work/before.png"
	click "$icon_x" "$icon_y" left
	wait_for menu_drawn || fail "a left click on the icon drew no menu (changed: $(changed))"
	local w h x y
	IFS='x+' read -r w h x y <<<"$menu_box"
	cp "$work/now.png" "$work/menu.png"
	click $((x + w / 2)) $((y + 14)) left
	submenu_drawn() {
		shot "$work/now.png" || return 1
		local box side width left
		# Plasma opens it on whichever side has room.
		for side in "$x 0" "$((800 - x - w)) $((x + w))"; do
			read -r width left <<<"$side"
			[ "$width" -ge 40 ] || continue
			box=$(changed_box "$work/menu.png" "$work/now.png" "${width}x556+$left+0")
			[ -n "$box" ] || continue
			IFS='x+' read -r sub_w sub_h sub_x sub_y <<<"$box"
			[ "$sub_w" -ge 40 ] && [ "$sub_h" -ge 24 ] && return 0
		done
		return 1
	}
	wait_for submenu_drawn || {
		cp "$work/now.png" "$artefacts/plasma_${mode}_submenu_$1.png"
		fail "the drive's submenu showed no items at its $1 opening (the screen: plasma_${mode}_submenu_$1.png)"
	}
	cp "$work/now.png" "$artefacts/plasma_${mode}_submenu_$1.png"
	echo "the drive's submenu at its $1 opening: ${sub_w}x$sub_h+$sub_x+$sub_y"
}

# Before a scan the submenu holds "Scan..." alone.
open_drive_submenu first
click $((sub_x + sub_w / 2)) $((sub_y + sub_h / 2)) left
wait_for has_label 4 || fail "Scan... chosen in Plasma's menu found no factor 4: $(menu_layout | head -c 900)"
away
shot "$work/before.png"
wait_for menu_closed || fail "choosing Scan... left Plasma's menu open"
# The rebuilt menu's submenu, too, shows its items at its first opening: 4,
# 8, a line, Scan...; the first is 4.
open_drive_submenu rebuilt
lines_before=$(wc -l <"$work/drive.log")
click $((sub_x + sub_w / 2)) $((sub_y + 14)) left
chosen() { tail -n +$((lines_before + 1)) "$work/drive.log" | grep -q '^bb 00 02 c4'; }
wait_for chosen || fail "the drive never got SET CD SPEED 4x (bb 00 02 c4) from Plasma's menu"
echo "the drive got: $(tail -n +$((lines_before + 1)) "$work/drive.log" | grep -m1 '^bb 00 02 c4')"

# --- About: a dialog of the program's own, over the desktop, not filling it

# In the menu, About is the middle one of three lines: the drive, About, Quit.
away
sleep 0.5
shot "$work/before.png"
click "$icon_x" "$icon_y" right
wait_for menu_drawn || fail "a right click on the icon drew no menu"
IFS='x+' read -r w h x y <<<"$menu_box"
click $((x + w / 2)) $((y + h / 2)) left
about_shown() {
	local box w h
	box=$(changed) && [ -n "$box" ] || return 1
	IFS='x+' read -r w h _ _ <<<"$box"
	# A dialog, not a window that fills the screen.
	[ "$w" -ge 100 ] && [ "$w" -lt 700 ] && [ "$h" -ge 50 ] && [ "$h" -lt 500 ]
}
wait_for about_shown || fail "About showed no dialog (changed: $(changed))"
cp "$work/now.png" "$artefacts/plasma_${mode}_about.png"
echo "About: a dialog at $(changed)"
# Its Ok, at the bottom right (Breeze draws the dialog's shadow 45 pixels
# below it and 31 to its right): the dialog goes.
IFS='x+' read -r w h x y <<<"$(changed)"
click $((x + w - 83)) $((y + h - 68)) left
away
wait_for menu_closed || fail "the About dialog stayed after its Ok: $(changed)"

# --- drives that come and go, plasmashell leaving and returning

if [ "$mode" = plasma ]; then
	# The whole tray leaves and returns: plasmashell and kded's watcher, as
	# when the session's Plasma starts again.
	stop_tray() {
		stop_plasmashell
		stop_kded
	}
	# The tray that returned draws again over the desktop that plasmashell
	# drew again: About is a dialog that comes over that.
	start_tray() {
		wait_for kded_up || fail "kded did not load the StatusNotifierWatcher again"
		start_plasmashell
		wait_for icon_shown || fail "the returned plasmashell did not draw the icon"
		sleep 1
		shot "$work/before.png"
	}
	check_menu_follows_drives_and_tray
	# plasmashell alone started again, kded's watcher staying: the returned
	# tray draws the icon, and a left click its menu.
	stop_plasmashell
	start_plasmashell
	wait_for icon_shown || fail "the restarted plasmashell did not draw the icon"
	# A panel just drawn may still lay itself out, and a click where the icon
	# was a moment ago then meets nothing: the icon is looked for again, and
	# clicked again, while no menu comes of a click.
	click_restarted_icon() {
		local i
		read -r icon_x icon_y off <<<"$(icon_in_panel)"
		away
		sleep 0.5
		shot "$work/before.png"
		click "$icon_x" "$icon_y" left
		for ((i = 0; i < 50; i++)); do
			menu_drawn && return 0
			sleep 0.1
		done
		return 1
	}
	click_restarted_icon || click_restarted_icon || click_restarted_icon ||
		fail "in the restarted tray a left click drew no menu (the icon at $icon_x,$icon_y)"
	echo "the icon is in the restarted tray at $icon_x,$icon_y"
	cp "$work/now.png" "$artefacts/plasma_${mode}_restarted_menu.png"
	close_menu
fi

# --- leaving

"$deskbar" quit || fail "the host did not quit"
wait "$host"
status=$?
[ "$status" -eq 0 ] || fail "the host ended with status $status"
echo "PASS: the item on KDE Plasma ($mode)"
