#!/usr/bin/env bash
# The Deskbar host on a real X desktop: Xvfb as the screen, xdotool as the
# person's hand, a real tray, and the program image's item in the host. Each
# mode finds the icon on the screen by its pixels, works its menu with the
# pointer or the keyboard as a person would, and checks in the emulated
# drive's log that the chosen factor reached the drive.
#
# trayer:      trayer (XEmbed) runs before the host.
# late:        the host starts with no tray; trayer comes afterwards, takes
#              the icon in, and the host's own window goes.
# shelf:       no tray at all: the icon sits in the host's own small window;
#              the About alert is the program's window, titled "About".
# xfce-xembed: xfce4-panel's systray plugin, the host off the session bus, so
#              that Qt docks the icon over XEmbed.
# xfce-sni:    xfce4-panel's systray plugin, the host on its session bus with
#              the StatusNotifierWatcher there: the panel draws the icon and,
#              on either button, the item's menu from its D-Bus export, which
#              follows a drive that comes and goes and a panel restarted.
# xfce-sni-late: as xfce-sni, but the panel starts after the host, whose own
#              window holds the icon until the panel's watcher takes it in.
# display-lost: no tray; the X server goes away under the host, which
#              archives its item and ends as on "deskbar quit".
#
# usage: DesktopTray_test.sh DESKBAR VELARION ARTEFACT_DIR MODE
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
needed=(Xvfb xdotool xwininfo xprop import compare convert)
case $mode in
trayer | late) needed+=(trayer) ;;
xfce-*) needed+=(xfce4-panel dbus-run-session dbus-send busctl jq) ;;
esac
for program in "${needed[@]}"; do
	if ! command -v "$program" >/dev/null; then
		echo "SKIP: $program is not installed (scripts/install-deps installs it)"
		exit 77
	fi
done

# The xfce modes run on a session bus of their own: the script runs itself
# again under dbus-run-session, with the environment that the bus's services
# (xfconfd) are to see.
work=${DESKTOP_TEST_WORK:-}
if [ -z "$work" ]; then
	work=$(mktemp -d)
	trap 'rm -rf "$work"' EXIT
	export DESKTOP_TEST_WORK=$work
	export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
	mkdir -p "$HOME"
	unset DBUS_SESSION_BUS_ADDRESS
	case $mode in
	xfce-*) dbus-run-session -- bash "$0" "$@" ;;
	*) bash "$0" "$@" ;;
	esac
	exit $?
fi

mkdir -p "$artefacts"
unset WAYLAND_DISPLAY
. "$(dirname "$0")/DesktopSession.sh"
logs=(host.log tray.log xvfb.log drive.log bus.log)

# --- the desktop and its tray

# Xvfb picks a free display itself; it counts only once it answers there, as
# other X servers come and go on the machine. One that ends or never answers
# is replaced, a few times.
start_xvfb() {
	: >"$work/display"
	exec 3>"$work/display"
	Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp >>"$work/xvfb.log" 2>&1 &
	xvfb=$!
	pids+=($xvfb)
	exec 3>&-
	wait_for test -s "$work/display" || return 1
	DISPLAY=:$(head -n 1 "$work/display")
	export DISPLAY
	answers() { kill -0 "$xvfb" 2>/dev/null && xwininfo -root >/dev/null 2>&1; }
	wait_for answers
}
for try in 1 2 3; do
	start_xvfb && break
	echo "Xvfb on ${DISPLAY:-no display} did not answer (try $try); another one"
	kill_own "$xvfb"
	[ "$try" -lt 3 ] || fail "Xvfb did not start"
done
xvfb_state() { kill -0 "$xvfb" 2>/dev/null && echo "Xvfb runs on $DISPLAY" || echo "Xvfb on $DISPLAY ended"; }

start_trayer() {
	trayer --edge bottom --align right --widthtype request --height 24 --SetDockType true \
		--transparent false --tint 0x808080 >"$work/tray.log" 2>&1 &
	pids+=($!)
	tray_up() { xwininfo -root -tree 2>/dev/null | grep -q '("panel" "trayer")'; }
	wait_for tray_up || fail "trayer did not show its panel ($(xvfb_state))"
}

# A panel at the bottom with the systray plugin alone, its icons at 16 pixels
# so that they show the item's pixels unscaled.
start_xfce_panel() {
	local channel=$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml
	mkdir -p "$channel"
	cat >"$channel/xfce4-panel.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=8;x=400;y=588"/>
      <property name="length" type="uint" value="30"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="24"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray">
      <property name="icon-size" type="int" value="16"/>
    </property>
  </property>
</channel>
EOF
	xfce4-panel --disable-wm-check >>"$work/tray.log" 2>&1 &
	panel_pid=$!
	pids+=($panel_pid)
	panel_up() { [ -n "$(panel_geometry)" ]; }
	wait_for panel_up || fail "xfce4-panel did not show its panel ($(xvfb_state))"
	# The systray plugin runs in a process of its own, whose window the panel
	# embeds once it is up.
	plugin_up() {
		xwininfo -root -tree 2>/dev/null |
			awk '/\("wrapper-2.0" "Wrapper-2.0"\)/ { match($0, /^ */); if (RLENGTH > 5) found = 1 } END { exit !found }'
	}
	wait_for plugin_up || fail "the panel did not embed its systray plugin"
	if [ "$mode" != xfce-xembed ]; then
		# What Qt asks before it uses StatusNotifierItems: a watcher with a tray.
		wait_for status_notifier_tray_up || fail "the panel registered no StatusNotifier tray"
	fi
}

# The mapped top-level windows of a class, one line each: id left top width
# height.
windows_of() {
	local class=$1 id
	for id in $(xwininfo -root -children 2>/dev/null | grep -F "$class" | awk '{ print $1 }'); do
		xwininfo -id "$id" 2>/dev/null | awk -v id="$id" '
			/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
			/Width:/ { w = $NF } /Height:/ { h = $NF } /Map State: IsViewable/ { shown = 1 }
			END { if (shown) print id, x, y, w, h }'
	done
}
host_class='("deskbar" "Deskbar")'
program_class='("velarion" "Velarion")'

panel_geometry() {
	windows_of '("xfce4-panel" "Xfce4-panel")' | awk '$4 >= 24 && $5 >= 20 { print; exit }'
}

case $mode in
trayer) start_trayer ;;
xfce-sni-late) ;;
xfce-*) start_xfce_panel ;;
esac

# --- the host and the item

host_env=()
# Off the session bus, Qt cannot see the StatusNotifierWatcher and docks over
# XEmbed.
[ "$mode" = xfce-xembed ] && host_env=(env -u DBUS_SESSION_BUS_ADDRESS)
start_host_with_item "${host_env[@]}"
convert "$work/icon.png" -background white -flatten "PNG24:$work/icon_rgb.png"

no_tray_line='no system tray; the icons are in a window of their own'
case $mode in
shelf | late | display-lost | xfce-sni-late)
	wait_for grep -q "$no_tray_line" "$work/host.log" || fail "the host did not say it has no tray"
	;;
xfce-xembed)
	# The plugin may take the tray's selection a moment after it shows; the
	# host then docks the icon when it does.
	if grep -q "$no_tray_line" "$work/host.log"; then
		wait_for grep -q 'a system tray is there now' "$work/host.log" || fail "the host found no tray"
	fi
	;;
*)
	grep -q "$no_tray_line" "$work/host.log" && fail "the host found no tray"
	;;
esac

# --- where the icon is: a host window inside a tray, the host's own window,
# or, drawn by the panel, wherever its pixels are

# Where the icon's pixels best match within a region of the screen: "x y
# differing_pixels", the point being the icon's centre.
find_pixels() {
	local left=$1 top=$2 width=$3 height=$4 found
	import -window root -crop "${width}x${height}+${left}+${top}" +repage "PNG24:$work/region.png" 2>/dev/null ||
		return 1
	found=$(compare -metric AE -fuzz 4% -subimage-search "$work/region.png" "$work/icon_rgb.png" null: 2>&1)
	# "N @ X,Y" (the first line), N the pixels that differ at the best match.
	awk -v l="$left" -v t="$top" 'NR == 1 && $2 == "@" { split($3, at, ","); print l + at[1] + 8, t + at[2] + 8, $1 }' <<<"$found"
}

# The host's window below the top level, which the tray manager has
# reparented: "id x y", the point its centre.
tray_window() {
	xwininfo -root -tree 2>/dev/null | awk -v class="$host_class" '
		index($0, class) {
			match($0, /^ */); if (RLENGTH <= 5) next
			for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+/) { size = $i; at = $(i + 1) }
			split(size, wh, /[x+]/); split(at, xy, /\+/)
			if (wh[1] >= 8 && wh[2] >= 8) { print $1, xy[2] + int(wh[1] / 2), xy[3] + int(wh[2] / 2); exit }
		}' | while read -r id x y; do
		xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$id $x $y"
	done
}
icon_in_tray() { tray_window | awk '{ print $2, $3 }'; }

icon_in_shelf() {
	windows_of "$host_class" | awk '$4 >= 16 && $4 <= 30 && $5 >= 16 && $5 <= 30 {
		print $2 + int($4 / 2), $3 + int($5 / 2); exit }'
}

icon_in_panel() {
	local id x y w h found
	read -r id x y w h <<<"$(panel_geometry)"
	[ -n "$id" ] || return 1
	found=$(find_pixels "$x" "$y" "$w" "$h") || return 1
	# Few pixels off: the icon is there.
	awk '$3 <= 16 { print $1, $2 }' <<<"$found"
}

case $mode in
trayer | xfce-xembed) find_icon=icon_in_tray ;;
xfce-sni) find_icon=icon_in_panel ;;
*) find_icon=icon_in_shelf ;;
esac
icon_shown() { [ -n "$($find_icon)" ]; }
wait_for icon_shown || fail "no icon on the desktop"
read -r icon_x icon_y <<<"$($find_icon)"
echo "icon at $icon_x,$icon_y"

if [ "$mode" = late ] || [ "$mode" = xfce-sni-late ]; then
	if [ "$mode" = late ]; then
		start_trayer
		find_icon=icon_in_tray
	else
		start_xfce_panel
		find_icon=icon_in_panel
	fi
	wait_for icon_shown || fail "the tray that came late did not take the icon in"
	read -r icon_x icon_y <<<"$($find_icon)"
	echo "icon in the late tray at $icon_x,$icon_y"
	wait_for grep -q 'a system tray is there now' "$work/host.log" ||
		fail "the host did not say that a tray came"
	shelf_gone() { [ -z "$(icon_in_shelf)" ]; }
	wait_for shelf_gone || fail "the host's own window stayed on the screen beside the tray"
fi

# By its pixels: the view's 16 by 16 drawing, unscaled, around that point.
read -r px py off <<<"$(find_pixels $((icon_x - 20)) $((icon_y - 20)) 40 40)"
[ -n "${off:-}" ] && [ "$off" -le 16 ] || fail "the icon's pixels are not on the screen at $icon_x,$icon_y (${off:-?} differ)"
echo "the icon's pixels are on the screen ($off of 256 differ)"

# By its name: the tray shows the program's, not the host's or the view's.
case $mode in
trayer | late | xfce-xembed)
	xprop -id "$(tray_window | awk '{ print $1 }')" _NET_WM_NAME | grep -q '= "Velarion"$' ||
		fail "the tray icon's window is not named \"Velarion\""
	;;
xfce-sni | xfce-sni-late)
	item=$(registered_item)
	item_property() {
		dbus-send --session --print-reply --dest="$item" /StatusNotifierItem \
			org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem "string:$1" | tr -s ' \n' ' '
	}
	item_property Title | grep -qF 'variant string "Velarion"' || fail "the item's title is not \"Velarion\": $(item_property Title)"
	item_property ToolTip | grep -qF 'string "Velarion"' || fail "the item's tooltip is not \"Velarion\": $(item_property ToolTip)"
	;;
esac

# --- the display going away

if [ "$mode" = display-lost ]; then
	kill "$xvfb"
	wait "$host"
	status=$?
	# 1: the host could not go on showing its items.
	[ "$status" -eq 1 ] || fail "the host ended with status $status when the display went away"
	grep -q 'the display went away' "$work/host.log" || fail "the host did not say the display went away"
	grep -q VelarionDeskbarView "$BE_SETTINGS_DIR/deskbar_items" 2>/dev/null ||
		fail "the item was not archived before the host ended"
	# What it left behind lets the next host start and bring the item back.
	"$deskbar" serve --headless >"$work/next.log" 2>&1 &
	pids+=($!)
	wait_for has_item || fail "the next host did not bring the item back: $(cat "$work/next.log")"
	"$deskbar" quit || fail "the next host did not quit"
	echo "PASS: the host archived its item and ended when the display went away"
	exit 0
fi

# --- the menus

# The host's and the program's mapped top-level windows wider than the
# host's own shelf: its pop-up menus and alerts.
popups() {
	{
		windows_of "$host_class"
		windows_of "$program_class"
	} | awk '$4 > 30 && $5 >= 10'
}
popup_count() { popups | wc -l; }
popups_are() { [ "$(popup_count)" -eq "$1" ]; }

click() {
	xdotool mousemove "$1" "$2"
	sleep 0.3
	xdotool click "$3"
	sleep 0.3
}

# 4 x 177 KB/s = 708 = 0x02c4: SET CD SPEED (0xbb), then the read speed.
lines_before=0
chosen() { tail -n +$((lines_before + 1)) "$work/drive.log" | grep -q '^bb 00 02 c4'; }
expect_factor_4() {
	wait_for chosen || fail "the drive never got SET CD SPEED 4x (bb 00 02 c4)"
	echo "the drive got: $(tail -n +$((lines_before + 1)) "$work/drive.log" | grep -m1 '^bb 00 02 c4')"
}

# Opens the host's menu from the icon and the drive's submenu from its first
# line; leaves the submenu's geometry in sub_x sub_y sub_w sub_h.
open_drive_submenu() {
	wait_for popups_are 0 || fail "a menu is still open"
	click "$icon_x" "$icon_y" 3
	wait_for popups_are 1 || fail "the right click opened no menu"
	local id x y w h
	read -r id x y w h <<<"$(popups)"
	top_id=$id
	click $((x + w / 3)) $((y + 10)) 1
	wait_for popups_are 2 || fail "the drive's submenu did not open"
	read -r id sub_x sub_y sub_w sub_h <<<"$(popups | grep -v "^$top_id ")"
	echo "submenu at $sub_x,$sub_y ${sub_w}x$sub_h"
}

# The menu that the item exports on the session bus, flattened to one line.
exported_menu() {
	local item
	item=$(registered_item)
	[ -n "$item" ] || return 1
	dbus-send --session --print-reply --dest="$item" /MenuBar com.canonical.dbusmenu.GetLayout \
		int32:0 int32:-1 array:string: 2>/dev/null | tr -s ' \n' ' '
}
exported_has() { exported_menu | grep -qF "$1"; }
label() { printf 'string "label" variant string "%s"' "$1"; }

# The panel's own menu windows: its top-level windows other than the panel,
# its plugins' (which run in a wrapper process) among them.
panel_menus() {
	local panel
	panel=$(panel_geometry | awk '{ print $1 }')
	{
		windows_of '("xfce4-panel" "Xfce4-panel")'
		windows_of '("wrapper-2.0" "Wrapper-2.0")'
	} | awk -v panel="$panel" '$1 != panel && $4 > 30 && $5 > 20'
}
panel_menu_open() { [ -n "$(panel_menus)" ]; }
panel_menu_closed() { [ -z "$(panel_menus)" ]; }

# In the panel's menu: the drive's submenu (the first line), its first
# item, chosen with the keyboard as a person would.
choose_first_of_drive_submenu() {
	wait_for panel_menu_closed || fail "a panel menu is still open"
	click "$icon_x" "$icon_y" 3
	wait_for panel_menu_open || fail "the right click opened no menu in the panel"
	import -window root "$artefacts/desktop_${mode}_$1.png"
	# The keys go to the menu once it has taken the keyboard; the submenu is
	# there when its window is.
	submenu_open() { [ "$(panel_menus | wc -l)" -ge 2 ]; }
	local try
	for try in 1 2 3; do
		sleep 0.5
		xdotool key Down
		sleep 0.3
		xdotool key Right
		wait_for submenu_open && break
	done
	submenu_open || fail "the drive's submenu did not open in the panel's menu"
	sleep 0.3
	xdotool key Return
	wait_for panel_menu_closed || fail "choosing from the panel's menu left it open"
}

case $mode in
xfce-sni | xfce-sni-late)
	# What the panel draws is the view's own menu, as the host holds it.
	wait_for exported_has "$(label 'EMULATED OPTICAL DRIVE 1.00')" ||
		fail "the item exports no menu with the drive: $(exported_menu | head -c 600)"
	for item in Scan... About Quit; do
		exported_has "$(label "$item")" || fail "the exported menu has no \"$item\""
	done
	# Before a scan the drive knows no factor: its first item is "Scan...".
	choose_first_of_drive_submenu scan
	wait_for exported_has "$(label 4)" || fail "after the scan the exported menu lists no factor 4"
	lines_before=$(wc -l <"$work/drive.log")
	choose_first_of_drive_submenu factors
	expect_factor_4
	# The mark follows the drive, as in the view's menu.
	marked_4() { exported_menu | grep -qF "$(label 4) ) dict entry( string \"toggle-state\" variant int32 1"; }
	wait_for marked_4 || fail "the exported menu does not mark factor 4"
	# Left click: the panel's menu again, never one of the host's own.
	click "$icon_x" "$icon_y" 1
	wait_for panel_menu_open || fail "a left click opened no menu in the panel"
	import -window root "$artefacts/desktop_${mode}_left.png"
	popups_are 0 || fail "a left click opened a menu of the host's own"
	xdotool key Escape
	wait_for panel_menu_closed || fail "Escape left the panel's menu open"
	;;
*)
	open_drive_submenu
	import -window root "$artefacts/desktop_${mode}_menu.png"
	# "Scan..." is the submenu's last line: the drive knows no factor yet.
	click $((sub_x + sub_w / 3)) $((sub_y + sub_h - 10)) 1
	wait_for popups_are 0 || fail "choosing Scan... left a menu open"

	# The scan rebuilds the menu on the shelf's thread before it handles the
	# next press, so the next menu shows what it found: 4, 8, a line, Scan...
	open_drive_submenu
	import -window root "$artefacts/desktop_${mode}_factors.png"
	lines_before=$(wc -l <"$work/drive.log")
	click $((sub_x + sub_w / 3)) $((sub_y + 10)) 1
	wait_for popups_are 0 || fail "choosing a factor left a menu open"
	expect_factor_4
	;;
esac

# A middle click opens nothing.
click "$icon_x" "$icon_y" 2
sleep 0.5
popups_are 0 || fail "a middle click opened a window"

if [ "$mode" = shelf ]; then
	# The menu's last lines are About, a line and Quit: Up twice from nothing
	# chosen is About. Each About is an alert of its own, the program's.
	for n in 1 2; do
		click "$icon_x" "$icon_y" 3
		wait_for popups_are "$n" || fail "the right click opened no menu ($n: $(popups))"
		xdotool key Up
		sleep 0.2
		xdotool key Up
		sleep 0.2
		xdotool key Return
		alerts_are() { [ "$(windows_of "$program_class" | wc -l)" -eq "$1" ] && popups_are "$1"; }
		wait_for alerts_are "$n" || fail "choosing About showed no alert of its own ($n)"
	done
	import -window root "$artefacts/desktop_about.png"
	# A window's properties may come after it is mapped, on a loaded machine
	# well after: each is waited for.
	titled_about() { xprop -id "$1" WM_NAME _NET_WM_NAME | grep -q '= "About"$'; }
	has_icon() { xprop -id "$1" _NET_WM_ICON | grep -q "Icon (16 x 16)"; }
	for id in $(windows_of "$program_class" | awk '{ print $1 }'); do
		wait_for titled_about "$id" ||
			fail "the alert is not titled \"About\": $(xprop -id "$id" WM_NAME _NET_WM_NAME)"
		# The program's icon, for the window list and the task switcher.
		wait_for has_icon "$id" || fail "the alert has no window icon: $(xprop -id "$id" _NET_WM_ICON | head -c 300)"
	done
	xprop -id "$(windows_of "$host_class" | awk '{ print $1; exit }')" _NET_WM_NAME | grep -q '= "Deskbar"$' ||
		fail "the host's window is not titled \"Deskbar\""
	# Each alert has the keyboard when it comes; Escape is its "Ok".
	xdotool key Escape
	wait_for popups_are 1 || fail "Escape left both alerts open"
	xdotool windowfocus --sync "$(windows_of "$program_class" | awk '{ print $1; exit }')"
	xdotool key Escape
	wait_for popups_are 0 || fail "Escape left the alert open"
	echo "two About alerts came and went"
fi

# --- drives that come and go, a tray that leaves and returns

if [ "$mode" = xfce-sni ]; then
	stop_tray() {
		xfce4-panel --quit
		wait "$panel_pid" 2>/dev/null
	}
	start_tray() { start_xfce_panel; }
	abouts_before=$(windows_of "$program_class" | wc -l)
	about_shown() { [ "$(windows_of "$program_class" | wc -l)" -gt "$abouts_before" ]; }
	check_menu_follows_drives_and_tray
fi

# --- leaving

"$deskbar" quit || fail "the host did not quit"
wait "$host"
status=$?
[ "$status" -eq 0 ] || fail "the host ended with status $status"
echo "PASS: the item on the desktop ($mode)"
