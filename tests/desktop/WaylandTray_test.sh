#!/usr/bin/env bash
# The Deskbar host on a real Wayland desktop: sway on its headless backend as
# the compositor, waybar's tray as the StatusNotifier tray, grim for what the
# screen shows, swaymsg for the compositor's windows and for the pointer. The
# tray draws the item's menu itself; choices are made as the tray makes them,
# over the item's dbusmenu export, and must reach the emulated drive.
#
# waybar: waybar runs before the host; its menu follows a drive that comes and
#         goes and a waybar restarted.
# late:   the host starts with no tray: its own window floats, and its message
#         claims no place on the screen; a waybar started afterwards takes
#         the icon in, and the window goes.
# display-lost: no tray; the compositor goes away under the host, which
#         says so, archives its item and ends as on "deskbar quit".
#
# usage: WaylandTray_test.sh DESKBAR VELARION ARTEFACT_DIR MODE
# Exits 77 (skipped) when the desktop programs are not installed. sway
# refuses to run as root: as root, the test runs itself as an ordinary user
# ("velarion-desktop", made when missing).
set -uo pipefail

deskbar=$1
velarion=$2
artefacts=$3
mode=$4

if [ -n "${DESKTOP_TEST_SKIP:-}" ]; then
	echo "SKIP: $DESKTOP_TEST_SKIP"
	exit 77
fi
if [ ! -x "${WAYLAND_TEST_POINTER:-}" ]; then
	echo "SKIP: no pointer for the compositor (WAYLAND_TEST_POINTER; the build makes it with libwayland-dev)"
	exit 77
fi
for program in sway swaymsg waybar grim dbus-run-session dbus-send dbus-monitor busctl compare convert jq; do
	if ! command -v "$program" >/dev/null; then
		echo "SKIP: $program is not installed (scripts/install-deps installs it)"
		exit 77
	fi
done

work=${DESKTOP_TEST_WORK:-}
if [ -z "$work" ]; then
	work=$(mktemp -d)
	trap 'rm -rf "$work"' EXIT
	mkdir -p "$artefacts"
	script=$0
	user_artefacts=$artefacts
	as_user=()
	if [ "$(id -u)" -eq 0 ]; then
		user=velarion-desktop
		if ! id "$user" >/dev/null 2>&1; then
			useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" ||
				{ echo "FAIL: cannot make the user $user"; exit 1; }
		fi
		chown "$user" "$work"
		as_user=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups --)
		# The user runs copies of the programs and of this script, and
		# writes its artefacts into $work; they are copied out at the end.
		here=$(dirname "$0")
		. "$here/../support/stage-build.sh"
		stage=$work/stage
		stage_build "$stage" "$deskbar" "$velarion" "$WAYLAND_TEST_POINTER" &&
			stage_files "$stage/desktop" "$0" "$here/DesktopSession.sh" "$here/lsan.supp" &&
			stage_files "$stage/support" "$here/../support/own-processes.sh" ||
			{ echo "FAIL: cannot stage the programs in $stage"; exit 1; }
		script=$stage/desktop/$(basename "$0")
		deskbar=$stage/bin/$(basename "$deskbar")
		velarion=$stage/bin/$(basename "$velarion")
		WAYLAND_TEST_POINTER=$stage/bin/$(basename "$WAYLAND_TEST_POINTER")
		[[ ${LSAN_OPTIONS:-} == *suppressions=* ]] && LSAN_OPTIONS=suppressions=$stage/desktop/lsan.supp
		user_artefacts=$work/artefacts
		mkdir -p "$user_artefacts"
		chown "$user" "$user_artefacts"
	fi
	# The user's own session: a bus of its own, private folders, no X.
	"${as_user[@]}" env -i PATH="$PATH" HOME="$work/home" DESKTOP_TEST_WORK="$work" \
		ASAN_OPTIONS="${ASAN_OPTIONS:-}" LSAN_OPTIONS="${LSAN_OPTIONS:-}" \
		WAYLAND_TEST_POINTER="${WAYLAND_TEST_POINTER:-}" \
		dbus-run-session -- bash "$script" "$deskbar" "$velarion" "$user_artefacts" "$mode"
	status=$?
	if [ "$user_artefacts" != "$artefacts" ]; then
		cp -r "$user_artefacts/." "$artefacts/" 2>/dev/null
	fi
	exit $status
fi

mkdir -p "$HOME"
export XDG_RUNTIME_DIR=$work/xdg XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
. "$(dirname "$0")/DesktopSession.sh"
logs=(host.log waybar.log sway.log drive.log bus.log)

# --- the compositor

cat >"$work/sway.conf" <<'EOF'
output HEADLESS-1 resolution 800x600 position 0 0 bg #336699 solid_color
xwayland disable
default_border none
seat seat0 hide_cursor 0
EOF
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
	sway --config "$work/sway.conf" >"$work/sway.log" 2>&1 &
sway_pid=$!
pids+=($sway_pid)
sway_up() { ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock >/dev/null 2>&1 && ls "$XDG_RUNTIME_DIR"/wayland-* >/dev/null 2>&1; }
wait_for sway_up || fail "sway did not start"
SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock | head -n 1)
export SWAYSOCK
WAYLAND_DISPLAY=$(basename "$(ls "$XDG_RUNTIME_DIR"/wayland-* | grep -v lock | head -n 1)")
export WAYLAND_DISPLAY
unset DISPLAY

# waybar at the top, its tray alone, icons at 16 pixels.
start_waybar() {
	mkdir -p "$XDG_CONFIG_HOME/waybar"
	cat >"$XDG_CONFIG_HOME/waybar/config" <<'EOF'
{ "layer": "top", "position": "top", "height": 24, "modules-right": ["tray"],
  "tray": { "icon-size": 16, "spacing": 4 } }
EOF
	cat >"$XDG_CONFIG_HOME/waybar/style.css" <<'EOF'
* { font-family: sans-serif; font-size: 12px; min-height: 0; }
window#waybar { background: #202020; }
EOF
	waybar >>"$work/waybar.log" 2>&1 &
	waybar_pid=$!
	pids+=($waybar_pid)
	wait_for status_notifier_tray_up || fail "waybar registered no StatusNotifier tray"
}

# --- what the compositor shows

# Every window of the host (its app id is the program's), one line each:
# "app_id type name width height", type "floating_con" or "con" (tiled).
host_windows() {
	swaymsg -t get_tree | jq -r '
		[recurse(.nodes[]?, .floating_nodes[]?) | select(.pid != null and .app_id != null)]
		| .[] | select(.app_id == "velarion" or .app_id == "deskbar" or .app_id == "velarion-deskbar")
		| "\(.app_id) \(.type) \(.name // "") \(.rect.width) \(.rect.height)"'
}
# No window of the host is ever tiled or full-screen: menus are the tray's,
# dialogs and the host's own window float.
check_no_tiled_window() {
	local tiled
	tiled=$(host_windows | awk '$2 != "floating_con"')
	[ -z "$tiled" ] || fail "a window of the host is tiled or full-screen: $tiled"
	swaymsg -t get_tree | jq -e '[recurse(.nodes[]?, .floating_nodes[]?) | select(.fullscreen_mode == 1 and .pid != null)] | length == 0' \
		>/dev/null || fail "a window is full-screen: $(host_windows)"
}

shot() { grim -o HEADLESS-1 "$1" 2>/dev/null; }

# --- the host and the item

if [ "$mode" = waybar ]; then
	start_waybar
fi

start_host_with_item

if [ "$mode" = display-lost ]; then
	kill "$sway_pid"
	wait "$host"
	status=$?
	# 1: the host could not go on showing its items.
	[ "$status" -eq 1 ] || fail "the host ended with status $status when the compositor went away"
	grep -q 'the display went away' "$work/host.log" || fail "the host did not say the display went away"
	grep -q VelarionDeskbarView "$BE_SETTINGS_DIR/deskbar_items" 2>/dev/null ||
		fail "the item was not archived before the host ended"
	echo "PASS: the host archived its item and ended when the compositor went away"
	exit 0
fi

# Where the icon's pixels best match in the bar: "x y differing_pixels".
icon_in_bar() {
	shot "$work/screen.png" || return 1
	convert "$work/screen.png" -crop 800x24+0+0 +repage "PNG24:$work/bar.png"
	convert "$work/icon.png" -background '#202020' -flatten "PNG24:$work/icon_bar.png"
	compare -metric AE -fuzz 6% -subimage-search "$work/bar.png" "$work/icon_bar.png" null: 2>&1 |
		awk 'NR == 1 && $2 == "@" { split($3, at, ","); if ($1 <= 16) print at[1] + 8, at[2] + 8, $1 }'
}
icon_shown() { [ -n "$(icon_in_bar)" ]; }

if [ "$mode" = late ]; then
	wait_for grep -q 'no system tray; the icons are in a window of their own' "$work/host.log" ||
		fail "the host did not say it has no tray"
	grep -q 'top right' "$work/host.log" && fail "the host claims a place it cannot know: $(cat "$work/host.log")"
	shelf_floats() { host_windows | grep -q '^velarion floating_con Deskbar '; }
	wait_for shelf_floats || fail "the host's own window does not float: $(host_windows)"
	check_no_tiled_window
	shot "$artefacts/wayland_late_shelf.png"
	start_waybar
	wait_for grep -q 'a system tray is there now' "$work/host.log" || fail "the host did not see the tray come"
	shelf_gone() { ! host_windows | grep -q ' Deskbar '; }
	wait_for shelf_gone || fail "the host's own window stayed beside the tray: $(host_windows)"
fi

wait_for icon_shown || fail "no icon in waybar's tray"
read -r icon_x icon_y off <<<"$(icon_in_bar)"
echo "the icon is in the tray at $icon_x,$icon_y ($off of 256 pixels differ)"
cp "$work/screen.png" "$artefacts/wayland_${mode}_tray.png"

grep -q 'systemTrayWindowChanged' "$work/host.log" && fail "the host warns of a signal it connected: $(grep systemTray "$work/host.log")"

# --- the item as the tray sees it

item=$(registered_item)
[ -n "$item" ] || fail "waybar's watcher lists no item"
item_property() {
	dbus-send --session --print-reply --dest="$item" /StatusNotifierItem \
		org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem "string:$1" | tr -s ' \n' ' '
}
item_property ItemIsMenu | grep -qF 'variant boolean true' ||
	fail "the item does not ask the tray to show its menu for either button: $(item_property ItemIsMenu)"
item_property Title | grep -qF 'variant string "Velarion"' || fail "the item's title is not \"Velarion\""

menu_layout() {
	dbus-send --session --print-reply --dest="$item" /MenuBar com.canonical.dbusmenu.GetLayout \
		int32:0 int32:-1 array:string: 2>/dev/null | tr -s ' \n' ' '
}
# The id of the exported entry with this label.
menu_id() {
	menu_layout | grep -oE "struct \\{ int32 [0-9]+ array \\[ [^]]*string \"label\" variant string \"$1\"" |
		tail -n 1 | awk '{ print $4 }'
}
menu_event() {
	dbus-send --session --print-reply --dest="$item" /MenuBar com.canonical.dbusmenu.Event \
		"int32:$1" string:clicked variant:int32:0 uint32:0 >/dev/null
}
has_label() { menu_layout | grep -qF "string \"label\" variant string \"$1\""; }
wait_for has_label 'EMULATED OPTICAL DRIVE 1.00' || fail "the exported menu has no drive: $(menu_layout | head -c 600)"

# --- both buttons: the tray's own menu, no window of the host's

# The pointer, through the compositor's virtual pointer (the headless backend
# has no input device of its own).
pointer=$WAYLAND_TEST_POINTER
click() { "$pointer" 800 600 "$1" "$2" "$3"; }
# Pixels below the bar, against the screen before the click: the tray's menu
# is a popup of waybar's.
menu_drawn() {
	shot "$work/now.png" || return 1
	local differ
	differ=$(compare -metric AE -fuzz 6% "$work/before.png" "$work/now.png" null: 2>&1 | awk '{ print int($1) }')
	[ "${differ:-0}" -gt 500 ]
}
menu_closed() { ! menu_drawn; }
# Away from the bar first, so that the screen to compare with has the
	# pointer where no menu goes.
"$pointer" 800 600 400 500
sleep 0.5
shot "$work/before.png"
for button in left right; do
	click "$icon_x" "$icon_y" "$button"
	wait_for menu_drawn || fail "a $button click on the icon drew no menu"
	cp "$work/now.png" "$artefacts/wayland_${mode}_menu_$button.png"
	[ -z "$(host_windows)" ] || fail "the $button click made a window of the host's: $(host_windows)"
	check_no_tiled_window
	# A click elsewhere closes it.
	click 400 500 left
	wait_for menu_closed || fail "the tray's menu stayed after a click elsewhere"
	echo "$button click: the tray drew the item's menu"
done

# waybar shows the item's exported menu for either button because the item
# says it is a menu (ItemIsMenu); a tray that ignores ItemIsMenu asks for a
# press instead (Activate, ContextMenu): on Wayland neither may make a menu of
# the host's own, a window that the compositor would have to place. Activate
# fails, on which KDE's tray shows the exported menu.
shot "$work/before.png"
for method in Activate ContextMenu SecondaryActivate; do
	answer=$(dbus-send --session --print-reply --dest="$item" /StatusNotifierItem \
		"org.kde.StatusNotifierItem.$method" "int32:$icon_x" "int32:$icon_y" 2>&1)
	failed=$?
	if [ "$method" = Activate ]; then
		[ "$failed" -ne 0 ] && grep -q 'org.freedesktop.DBus.Error.NotSupported' <<<"$answer" ||
			fail "Activate does not fail as not supported, for KDE's tray to show the menu: $answer"
	else
		[ "$failed" -eq 0 ] || fail "the item does not answer $method: $answer"
	fi
	"$deskbar" items >/dev/null
	sleep 1
	[ -z "$(host_windows)" ] || fail "$method made a window of the host's: $(host_windows)"
	check_no_tiled_window
done
shot "$work/after.png"
differ=$(compare -metric AE -fuzz 6% "$work/before.png" "$work/after.png" null: 2>&1 | awk '{ print int($1) }')
[ "${differ:-1}" -eq 0 ] || fail "the screen changed by $differ pixels when the tray asked for a press"
echo "Activate, ContextMenu, SecondaryActivate: no window; the menu is the tray's to draw"

# KDE's tray asks for one level of the menu at a time and fills a submenu
# only as it opens, too late for that opening: a layout that leaves the
# drive's submenu out is followed by its notice, so that the tray fetches it
# before it opens.
drive=$(menu_id 'EMULATED OPTICAL DRIVE 1\.00')
dbus-monitor --session "type='signal',interface='com.canonical.dbusmenu',member='LayoutUpdated'" \
	>"$work/monitor.log" 2>&1 &
monitor=$!
pids+=($monitor)
# It says that it took its name once it listens.
monitoring() { [ -s "$work/monitor.log" ]; }
wait_for monitoring
dbus-send --session --print-reply --dest="$item" /MenuBar com.canonical.dbusmenu.GetLayout \
	int32:0 int32:1 array:string: >/dev/null || fail "GetLayout of one level failed"
noticed() { tr -s ' \n' ' ' <"$work/monitor.log" | grep -qE "member=LayoutUpdated uint32 [0-9]+ int32 $drive( |\$)"; }
wait_for noticed || fail "a layout without the drive's submenu is not followed by its notice: $(cat "$work/monitor.log")"
dbus-send --session --print-reply --dest="$item" /MenuBar com.canonical.dbusmenu.GetLayout \
	int32:0 int32:-1 array:string: >/dev/null
dbus-send --session --print-reply --dest="$item" /MenuBar com.canonical.dbusmenu.GetLayout \
	"int32:$drive" int32:1 array:string: >/dev/null
sleep 1
[ "$(tr -s ' \n' ' ' <"$work/monitor.log" | grep -oE "member=LayoutUpdated uint32 [0-9]+ int32 $drive( |\$)" | wc -l)" -eq 1 ] ||
	fail "a layout with every submenu in it is followed by notices: $(cat "$work/monitor.log")"
kill "$monitor"
echo "a layout of one level is followed by the drive submenu's notice; a whole one is not"

# --- choices, as the tray makes them

scan=$(menu_id 'Scan\.\.\.')
[ -n "$scan" ] || fail "no \"Scan...\" in the exported menu"
# "Scan..." is a command, not one of the speeds: no radio mark.
menu_layout | grep -qE "int32 $scan array \\[ [^]]*toggle-type" && fail "\"Scan...\" is exported with a mark"
menu_event "$scan"
wait_for has_label 4 || fail "after the scan the exported menu lists no factor 4"
four=$(menu_id 4)
menu_layout | grep -qE "int32 $four array \\[ [^]]*\"toggle-type\" variant string \"radio\"" ||
	fail "the factor 4 is not a radio item: $(menu_layout | head -c 900)"
lines_before=$(wc -l <"$work/drive.log")
menu_event "$four"
chosen() { tail -n +$((lines_before + 1)) "$work/drive.log" | grep -q '^bb 00 02 c4'; }
wait_for chosen || fail "the drive never got SET CD SPEED 4x (bb 00 02 c4)"
echo "the drive got: $(tail -n +$((lines_before + 1)) "$work/drive.log" | grep -m1 '^bb 00 02 c4')"

# --- About: a dialog, floating, with the program's app id

menu_event "$(menu_id About)"
about_floats() { host_windows | grep -q '^velarion floating_con About '; }
wait_for about_floats || fail "About is not a floating window of the program's: $(host_windows)"
check_no_tiled_window
shot "$artefacts/wayland_${mode}_about.png"
echo "About floats: $(host_windows | grep About)"

# --- drives that come and go, a tray that leaves and returns

if [ "$mode" = waybar ]; then
	stop_tray() {
		kill "$waybar_pid"
		wait "$waybar_pid" 2>/dev/null
	}
	start_tray() { start_waybar; }
	abouts() { host_windows | grep -c '^velarion floating_con About '; }
	abouts_before=$(abouts)
	about_shown() { [ "$(abouts)" -gt "$abouts_before" ]; }
	check_menu_follows_drives_and_tray
fi

# --- leaving

"$deskbar" quit || fail "the host did not quit"
wait "$host"
status=$?
[ "$status" -eq 0 ] || fail "the host ended with status $status"
echo "PASS: the item on a Wayland desktop ($mode)"
