# What the desktop tests share, sourced by each once its session is set up
# ($work, $mode, $deskbar and $velarion set): the processes to end, the
# polling, the emulated drive, and the item's pixels and bus name.

. "$(dirname "${BASH_SOURCE[0]}")/../support/own-processes.sh"
pids=()
# The logs shown when the test fails.
logs=(host.log drive.log bus.log)

finish() {
	local status=$?
	# What a shell's session bus started, then the last started first: the
	# host before its tray and its display.
	declare -F end_bus_services >/dev/null && end_bus_services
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

# Polls a command until it succeeds, for about a minute: two cores that also
# build and run the sanitizer tests are slow to start desktop programs, and a
# wait that succeeds returns at once.
wait_for() {
	local i
	for ((i = 0; i < 600; i++)); do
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

# The host on the test's display, with the program's item on its shelf, and
# the item's pixels in $work/icon.png; $host its pid, which joins $pids. Any
# arguments come before the host's command (an env that changes its bus).
start_host_with_item() {
	"$@" "$deskbar" serve >"$work/host.log" 2>&1 &
	host=$!
	pids+=($host)
	wait_for "$deskbar" items >/dev/null 2>&1 || fail "the host does not answer"
	"$velarion" || fail "the program image did not install its item"
	has_item() { "$deskbar" items | grep -qx VelarionDeskbarView; }
	wait_for has_item || fail "the item is not on the shelf"
	headless_icon || fail "the item drew no icon in a headless host"
}

# The bus name of the first item that the StatusNotifierWatcher lists, which
# names it by its bus name, or by its bus name and object path ("NAME/PATH",
# or "NAME@/PATH" as GNOME's watcher writes it).
registered_item() {
	dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
		org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
		string:RegisteredStatusNotifierItems 2>/dev/null |
		grep -o 'string "[^"]*"' | head -n 1 | sed 's/^string "//; s/"$//; s|@*/.*||'
}

# Whether a StatusNotifier tray has registered with the watcher.
status_notifier_tray_up() {
	dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
		org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
		string:IsStatusNotifierHostRegistered 2>/dev/null | grep -q 'boolean true'
}

# --- the item's exported menu, read as a tray reads it

# The layout of the first item's dbusmenu export, as busctl gives it (JSON).
exported_layout() {
	local item
	item=$(registered_item)
	[ -n "$item" ] || return 1
	busctl --address="$DBUS_SESSION_BUS_ADDRESS" --json=short call "$item" /MenuBar \
		com.canonical.dbusmenu GetLayout iias -- 0 -1 0 2>>"$work/bus.log"
}
# The exported menu in the form the headless host lists a menu: two spaces
# per submenu level, "-" for a separator, "* " before a marked item, " >"
# after a submenu's title, " (disabled)" after an entry that cannot be chosen.
exported_listing() {
	exported_layout | jq -r '
		def line($depth): ([range($depth)] | map("  ") | add // "") + (.[1] as $p |
			if $p.type.data == "separator" then "-"
			else (if ($p["toggle-state"].data // 0) == 1 then "* " else "" end) + $p.label.data +
				(if $p["children-display"] then " >" else "" end) +
				(if $p.enabled.data == false then " (disabled)" else "" end) end);
		def entries($depth): .[2][] | .data | line($depth), entries($depth + 1);
		.data[1] | entries(0)'
}
exported_listing_is() { [ "$(exported_listing)" = "$1" ]; }
# The text of the item's tooltip (below its title), as the tray reads it.
item_tooltip() {
	local item
	item=$(registered_item)
	[ -n "$item" ] || return 1
	busctl --address="$DBUS_SESSION_BUS_ADDRESS" --json=short get-property "$item" /StatusNotifierItem \
		org.kde.StatusNotifierItem ToolTip 2>>"$work/bus.log" | jq -r '.data[3]'
}
# Clicks the exported entry found by its labels, from the top through
# submenus, as the tray does when the user picks it.
exported_click() {
	local item id
	item=$(registered_item)
	id=$(exported_layout | jq -r --args '
		def find($path): if ($path | length) == 0 then .[0]
			else .[2][] | .data | select(.[1].label.data == $path[0]) | find($path[1:]) end;
		[.data[1] | find($ARGS.positional)] | first // empty' "$@")
	[ -n "$id" ] || return 1
	dbus-send --session --print-reply --dest="$item" /MenuBar com.canonical.dbusmenu.Event \
		"int32:$id" string:clicked variant:int32:0 uint32:0 >/dev/null
}

# More drives that come and go, as ones on USB do, each on a bus of its own
# (2 "LITEON X", 3 "LITEON Y"): moved into the device root whole, and taken
# away with their bus.
plug_drive() {
	local bus=$1 product=$2 drive=$BE_DEVICE_ROOT/scsi/$1/0/0/0
	mkdir -p "$drive.t"
	printf 'vendor = "LITEON"\nproduct = "%s"\n' "$product" >"$drive.t/raw"
	mv "$drive.t" "$drive"
}
unplug_drive() { rm -r "$BE_DEVICE_ROOT/scsi/$1"; }

# Drives that come and go and a tray that leaves and returns, in the order a
# user meets them, with the first drive scanned (4 and 8) and kept at 4: the
# host lives on, the tray's menu is the view's menu each time, and its
# choices still reach the drive and About. The test gives stop_tray,
# start_tray and about_shown.
check_menu_follows_drives_and_tray() {
	local first='EMULATED OPTICAL DRIVE 1.00'
	local tail=$'-\nAbout\n-\nQuit'
	local kept_4="$first >"$'\n  * 4\n  8\n  -\n  Scan...\n'
	local unscanned_x=$'LITEON X 1.00 >\n  -\n  Scan...\n'
	local unscanned_y=$'LITEON Y 1.00 >\n  -\n  Scan...\n'
	host_alive() { kill -0 "$host" 2>/dev/null || fail "the host died: $(tail -n 5 "$work/host.log")"; }
	menu_becomes() {
		wait_for exported_listing_is "$1" ||
			{ host_alive; fail "$2, the tray's menu is not the view's: $(exported_listing)"; }
	}

	plug_drive 2 X
	menu_becomes "$kept_4$unscanned_x$tail" "with a second drive"
	# The tooltip names each drive with its factor: the second has none
	# chosen, so it runs at its maximum, which the keeper reads and keeps.
	tooltip_names() { [[ "$(item_tooltip)" =~ ^"$first: $1x"$'\n'"LITEON X 1.00: "(maximum|[0-9]+x)$ ]]; }
	wait_for tooltip_names 4 || fail "the tooltip does not name both drives with their factors: $(item_tooltip)"
	plug_drive 3 Y
	menu_becomes "$kept_4$unscanned_x$unscanned_y$tail" "with a third drive"
	unplug_drive 2
	menu_becomes "$kept_4$unscanned_y$tail" "with the second drive gone"
	unplug_drive 3
	menu_becomes "$kept_4$tail" "with the third drive gone"
	host_alive
	echo "drives came and went; the tray's menu followed"

	# Rebuilt while the tray is away: the tray that returns gets the new menu.
	stop_tray
	wait_for grep -q 'the system tray went away' "$work/host.log" || fail "the host did not see the tray go"
	plug_drive 2 X
	# The host notices the drive by itself, in about a second.
	sleep 2
	start_tray
	menu_becomes "$kept_4$unscanned_x$tail" "in the returned tray"
	lines_before=$(wc -l <"$work/drive.log")
	exported_click "$first" 8 || fail "no factor 8 in the returned tray's menu"
	# 8 x 177 KB/s = 1416 = 0x0588.
	set_to_8() { tail -n +$((lines_before + 1)) "$work/drive.log" | grep -q '^bb 00 05 88'; }
	wait_for set_to_8 || fail "a factor chosen from the returned tray's menu never reached the drive (bb 00 05 88)"
	menu_becomes "$first >"$'\n  4\n  * 8\n  -\n  Scan...\n'"$unscanned_x$tail" "with 8 chosen"
	wait_for tooltip_names 8 || fail "the tooltip does not follow the factor chosen: $(item_tooltip)"
	exported_click About || fail "no About in the returned tray's menu"
	wait_for about_shown || fail "About from the returned tray's menu showed nothing"
	host_alive
	echo "the tray left and came back; its menu is the view's and its choices work"
}
