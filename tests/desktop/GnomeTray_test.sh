#!/usr/bin/env bash
# The Deskbar host on GNOME Shell (Wayland): gnome-shell on its headless
# backend with one virtual monitor, the AppIndicator extension as the
# StatusNotifier tray and its watcher. GNOME Shell answers its own
# screenshot and introspection methods only to its own callers, so a
# test-only extension (gnome-extension/) offers the screen, a virtual
# pointer and the window list on the test's private session bus. The
# extension draws the item's menu itself; its choices must reach the
# emulated drive.
#
# On Wayland the shell is the compositor: a shell that goes ends the session
# under the host (which quits as on a logout), so the tray that leaves and
# returns is the AppIndicator extension disabled and enabled again, as the
# shell does around its lock screen.
#
# gnome: the shell and its extension run before the host: the icon, either
#        click, a factor chosen in the extension's menu, About, drives that
#        come and go, the extension leaving and returning; then the shell
#        goes away under the host.
# late:  the host starts on a shell without the extension, in a window of
#        its own; the extension enabled afterwards takes the icon in, and the
#        window goes.
#
# usage: GnomeTray_test.sh DESKBAR VELARION ARTEFACT_DIR MODE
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
for program in gnome-shell gnome-extensions gdbus dbus-run-session dbus-daemon dbus-send \
	dbus-update-activation-environment busctl jq compare convert; do
	if ! command -v "$program" >/dev/null; then
		echo "SKIP: $program is not installed (scripts/install-deps installs it)"
		exit 77
	fi
done
# Debian installs the AppIndicator extension under Ubuntu's name.
appindicator=
for uuid in ubuntu-appindicators@ubuntu.com appindicatorsupport@rgcjonas.gmail.com; do
	[ -f "/usr/share/gnome-shell/extensions/$uuid/metadata.json" ] && appindicator=$uuid && break
done
if [ -z "$appindicator" ]; then
	echo "SKIP: the AppIndicator extension is not installed (scripts/install-deps installs it)"
	exit 77
fi

. "$(dirname "$0")/ShellSession.sh"
run_as_desktop_user ASAN_OPTIONS LSAN_OPTIONS

make_user_folders
. "$(dirname "$0")/DesktopSession.sh"
logs=(host.log shell.log drive.log bus.log)
start_system_bus

# --- the shell's settings and extensions, the test's own

test_extension=shell-test@velarion.tests
mkdir -p "$XDG_DATA_HOME/gnome-shell/extensions" "$XDG_CONFIG_HOME/glib-2.0/settings"
cp -r "$(dirname "$0")/gnome-extension" "$XDG_DATA_HOME/gnome-shell/extensions/$test_extension"
enabled="'$test_extension'"
[ "$mode" = gnome ] && enabled="'$appindicator', $enabled"
# The keyfile backend keeps the settings in the test's folder, not in the
# machine's dconf.
export GSETTINGS_BACKEND=keyfile
cat >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile" <<EOF
[org/gnome/shell]
enabled-extensions=[$enabled]
disable-user-extensions=false
welcome-dialog-last-shown-version='999'
EOF

export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME WAYLAND_DISPLAY=wayland-velarion
dbus-update-activation-environment WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP GSETTINGS_BACKEND \
	XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME HOME DBUS_SYSTEM_BUS_ADDRESS

shell_test() {
	gdbus call --session --dest org.velarion.ShellTest --object-path /org/velarion/ShellTest \
		--method "org.velarion.ShellTest.$1" "${@:2}" 2>>"$work/bus.log"
}
shot() { shell_test Screenshot "$1" >/dev/null; }
# The pointer comes to the point first and rests there a moment, as a hand
# does: a window just entered takes the press for what is under it.
click() {
	local button=1
	[ "$3" = right ] && button=3
	shell_test Move "$1" "$2" >/dev/null && sleep 0.2 && shell_test Click "$1" "$2" "$button" >/dev/null
}
away() { shell_test Move 400 300 >/dev/null; }
# The host's windows, one a line: "title dialog maximized fullscreen width height x y".
host_windows() {
	shell_test Windows | sed "s/^('//; s/',)\$//" |
		jq -r '.[] | select(.app_id == "velarion") |
			"\(.title) \(.dialog) \(.maximized) \(.fullscreen) \(.width) \(.height) \(.x) \(.y)"'
}

gnome-shell --headless --wayland --no-x11 --virtual-monitor 800x600 --wayland-display "$WAYLAND_DISPLAY" \
	>"$work/shell.log" 2>&1 &
shell=$!
pids+=($shell)
shell_up() { shot "$work/screen.png"; }
wait_for shell_up || fail "gnome-shell did not start, or did not load the test's extension"

# --- the host and the item

start_host_with_item

# The top bar is 32 pixels high; the extension draws the item's 16 pixel
# picture there as it is, a little translucent.
icon_in_bar() {
	shot "$work/screen.png" || return 1
	icon_on_screen "$work/screen.png" 16 700,16 800x32+0+0
}
icon_shown() { [ -n "$(icon_in_bar)" ]; }

if [ "$mode" = late ]; then
	# No tray: the host's own window, of its own size, not over the screen.
	shelf_shown() { host_windows | grep -q '^Deskbar false false false '; }
	wait_for shelf_shown || fail "the host showed no window of its own: $(host_windows)"
	icon_shown && fail "an icon in the top bar with no tray"
	gnome-extensions enable "$appindicator" || fail "gnome-extensions could not enable $appindicator"
fi

wait_for icon_shown || fail "no icon in GNOME's top bar"
read -r icon_x icon_y off <<<"$(icon_in_bar)"
echo "the icon is in the top bar at $icon_x,$icon_y ($off of 256 pixels differ)"
cp "$work/screen.png" "$artefacts/gnome_${mode}_bar.png"
if [ "$mode" = late ]; then
	shelf_gone() { [ -z "$(host_windows | grep '^Deskbar ')" ]; }
	wait_for shelf_gone || fail "the host's own window stayed once the extension took the icon: $(host_windows)"
fi

item=$(registered_item)
[ -n "$item" ] || fail "the watcher lists no item"
wait_for exported_listing_is $'EMULATED OPTICAL DRIVE 1.00 >\n  -\n  Scan...\n-\nAbout\n-\nQuit' ||
	fail "the exported menu is not the view's: $(exported_listing)"
# Whether a factor is in the drive's submenu.
has_label() { exported_listing | grep -Eq "^  (\\* )?$1\$"; }

# --- both buttons: the extension's own drawing of the menu

# What changed on the screen below the top bar (whose clock moves) since
# before.png, as "WxH+X+Y".
below_bar=800x568+0+32
changed() { shot "$work/now.png" && changed_box "$work/before.png" "$work/now.png" "$below_bar"; }
# A menu below the bar: a box of at least 120 by 80 pixels changed.
menu_box=
menu_drawn() {
	menu_box=$(changed) || return 1
	[ -n "$menu_box" ] || return 1
	local w h
	IFS='x+' read -r w h _ _ <<<"$menu_box"
	[ "$w" -ge 120 ] && [ "$h" -ge 80 ]
}
menu_closed() { [ -z "$(changed)" ]; }
close_menu() {
	click 400 300 left
	wait_for menu_closed || fail "the extension's menu stayed after a click elsewhere: $(changed)"
}
open_menu() {
	away
	sleep 0.5
	shot "$work/before.png"
	click "$icon_x" "$icon_y" "$1"
	wait_for menu_drawn || {
		cp "$work/now.png" "$artefacts/gnome_${mode}_no_menu.png"
		fail "a $1 click on the icon drew no menu (changed: $(changed); the screen: gnome_${mode}_no_menu.png)"
	}
}

for button in left right; do
	open_menu "$button"
	cp "$work/now.png" "$artefacts/gnome_${mode}_menu_$button.png"
	echo "$button click: the extension drew the item's menu at $menu_box"
	close_menu
done

# --- a factor chosen in the extension's menu

# The menu's box on the screen (changed_box names it within the region below
# the bar), and the drive's line, its first.
menu_on_screen() {
	IFS='x+' read -r menu_w menu_h menu_x menu_y <<<"$menu_box"
	menu_y=$((menu_y + 32))
}
# Opens the menu and, with a click on the drive's line, the drive's submenu,
# which the extension unfolds within the menu, below that line. Leaves the
# unfolded lines' box in sub_w sub_h sub_x sub_y.
open_drive_submenu() {
	open_menu left
	menu_on_screen
	cp "$work/now.png" "$work/menu.png"
	click $((menu_x + menu_w / 2)) $((menu_y + 24)) left
	unfolded() {
		shot "$work/now.png" || return 1
		local box
		box=$(changed_box "$work/menu.png" "$work/now.png" "$below_bar") && [ -n "$box" ] || return 1
		IFS='x+' read -r sub_w sub_h sub_x sub_y <<<"$box"
		sub_y=$((sub_y + 32))
		# Below the drive's line, at least a line high.
		[ "$sub_h" -ge 30 ] && [ "$((sub_y + sub_h))" -gt $((menu_y + 60)) ]
	}
	wait_for unfolded || {
		cp "$work/now.png" "$artefacts/gnome_${mode}_submenu_$1.png"
		fail "the drive's submenu showed nothing at its $1 opening (the screen: gnome_${mode}_submenu_$1.png)"
	}
	# The box covers the lines that moved down too; wait for the menu to settle.
	sleep 0.5
	shot "$work/now.png"
	cp "$work/now.png" "$artefacts/gnome_${mode}_submenu_$1.png"
	echo "the drive's submenu at its $1 opening: ${sub_w}x$sub_h+$sub_x+$sub_y"
}

# Before a scan the submenu holds "Scan..." alone, its line right below the
# drive's.
open_drive_submenu first
click $((menu_x + menu_w / 2)) $((menu_y + 24 + 50)) left
wait_for has_label 4 || fail "Scan... chosen in the extension's menu found no factor 4: $(exported_listing)"
# The screen goes back to what it was before the menu opened.
away
wait_for menu_closed || fail "choosing Scan... left the extension's menu open"
# The rebuilt submenu: 4, 8, a line, Scan...; the first, 4, right below the
# drive's line.
open_drive_submenu rebuilt
lines_before=$(wc -l <"$work/drive.log")
click $((menu_x + menu_w / 2)) $((menu_y + 24 + 40)) left
chosen() { tail -n +$((lines_before + 1)) "$work/drive.log" | grep -q '^bb 00 02 c4'; }
wait_for chosen || fail "the drive never got SET CD SPEED 4x (bb 00 02 c4) from the extension's menu"
echo "the drive got: $(tail -n +$((lines_before + 1)) "$work/drive.log" | grep -m1 '^bb 00 02 c4')"
wait_for exported_listing_is $'EMULATED OPTICAL DRIVE 1.00 >\n  * 4\n  8\n  -\n  Scan...\n-\nAbout\n-\nQuit' ||
	fail "4 chosen, the exported menu is not the view's: $(exported_listing)"

# --- About: a dialog of the program's own, floating over the desktop

# GNOME floats every window that is neither maximized nor full screen.
abouts() { host_windows | grep -c '^About [a-z]* false false ' || true; }
abouts_before=$(abouts)
about_shown() { [ "$(abouts)" -gt "$abouts_before" ]; }
# In the menu, About is the middle one of three lines: the drive, About, Quit.
open_menu right
menu_on_screen
click $((menu_x + menu_w / 2)) $((menu_y + menu_h / 2)) left
wait_for about_shown || fail "About is not a floating window of the program's: $(host_windows)"
read -r _ _ _ _ about_w about_h about_x about_y <<<"$(host_windows | grep '^About ')"
[ "$about_w" -lt 800 ] && [ "$about_h" -lt 568 ] || fail "About fills the screen: $(host_windows)"
# Drawn, and done opening (the shell animates a window that comes): the
# same on two screens in a row, and not the desktop of before.
about_region=${about_w}x$about_h+$about_x+$about_y
about_drawn() {
	shot "$work/about_a.png" && sleep 0.3 && shot "$work/about_b.png" &&
		[ -z "$(changed_box "$work/about_a.png" "$work/about_b.png" "$about_region")" ] &&
		[ -n "$(changed_box "$work/before.png" "$work/about_b.png" "$about_region")" ]
}
wait_for about_drawn || fail "About's window was never drawn at $about_region"
cp "$work/about_b.png" "$artefacts/gnome_${mode}_about.png"
echo "About floats: $(host_windows | grep '^About ')"

# --- drives that come and go, the extension leaving and returning

if [ "$mode" = gnome ]; then
	stop_tray() {
		gnome-extensions disable "$appindicator" || fail "gnome-extensions could not disable $appindicator"
	}
	start_tray() {
		gnome-extensions enable "$appindicator" || fail "gnome-extensions could not enable $appindicator"
		wait_for icon_shown || fail "the returned extension did not draw the icon"
	}
	check_menu_follows_drives_and_tray
	read -r icon_x icon_y off <<<"$(icon_in_bar)"
	open_menu left
	cp "$work/now.png" "$artefacts/gnome_${mode}_returned_menu.png"
	close_menu
	echo "the returned extension's icon opens its menu"

	# The shell is the session's compositor: when it goes, the host quits as on
	# a logout, its item archived first.
	kill "$shell"
	wait "$host"
	status=$?
	[ "$status" -eq 1 ] || fail "the host ended with status $status when the shell went away"
	grep -q 'the display went away' "$work/host.log" || fail "the host did not say the display went away"
	grep -q VelarionDeskbarView "$BE_SETTINGS_DIR/deskbar_items" 2>/dev/null ||
		fail "the item was not archived before the host ended"
	echo "PASS: the item on GNOME Shell ($mode); the host left with the shell"
	exit 0
fi

# --- leaving

"$deskbar" quit || fail "the host did not quit"
wait "$host"
status=$?
[ "$status" -eq 0 ] || fail "the host ended with status $status"
echo "PASS: the item on GNOME Shell ($mode)"
