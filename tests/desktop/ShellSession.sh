# What the tests of the full desktop shells (KDE Plasma, GNOME Shell) share,
# sourced by each before anything else ($0 the test, $work unset at first):
# the run as an ordinary user under a session bus of its own, a stand-in
# system bus, and the icon found on the screen at whatever size the shell
# draws it.

# Both shells refuse to run as root, as sway does: run as root, the test runs
# itself again as the user "velarion-desktop" (made when missing), on a
# session bus of its own, with the environment variables named after "--"
# kept. Returns only in that second run, with $work set.
# The user may not reach the build or the sources (a clone in root's home is
# 0700): that run is of copies of the programs (the test's own and those the
# variables WAYLAND_TEST_POINTER and KWIN_TEST_SCREENSHOT name) and of the
# test's scripts and GNOME's test extension, and writes its artefacts into $work, copied out at the end.
run_as_desktop_user() {
	local keep=() name
	work=${DESKTOP_TEST_WORK:-}
	[ -n "$work" ] && return 0
	work=$(mktemp -d)
	trap 'rm -rf "$work"' EXIT
	mkdir -p "$artefacts"
	local as_user=() script=$0 user_artefacts=$artefacts
	if [ "$(id -u)" -eq 0 ]; then
		local user=velarion-desktop
		if ! id "$user" >/dev/null 2>&1; then
			useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" ||
				{ echo "FAIL: cannot make the user $user"; exit 1; }
		fi
		chown "$user" "$work"
		as_user=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups --)
		local here stage=$work/stage programs=("$deskbar" "$velarion") tool
		here=$(dirname "$0")
		. "$here/../support/stage-build.sh"
		for tool in WAYLAND_TEST_POINTER KWIN_TEST_SCREENSHOT; do
			[ -x "${!tool:-}" ] && programs+=("${!tool}")
		done
		stage_build "$stage" "${programs[@]}" &&
			stage_files "$stage/desktop" "$here"/*.sh "$here/lsan.supp" &&
			stage_files "$stage/desktop/gnome-extension" "$here"/gnome-extension/* &&
			stage_files "$stage/support" "$here"/../support/*.sh ||
			{ echo "FAIL: cannot stage the programs in $stage"; exit 1; }
		for tool in WAYLAND_TEST_POINTER KWIN_TEST_SCREENSHOT; do
			[ -x "${!tool:-}" ] && printf -v "$tool" '%s' "$stage/bin/$(basename "${!tool}")"
		done
		[[ ${LSAN_OPTIONS:-} == *suppressions=* ]] && LSAN_OPTIONS=suppressions=$stage/desktop/lsan.supp
		script=$stage/desktop/$(basename "$0")
		deskbar=$stage/bin/$(basename "$deskbar")
		velarion=$stage/bin/$(basename "$velarion")
		user_artefacts=$work/artefacts
		mkdir -p "$user_artefacts"
		chown "$user" "$user_artefacts"
	fi
	for name in "$@"; do
		keep+=("$name=${!name:-}")
	done
	"${as_user[@]}" env -i PATH="$PATH" HOME="$work/home" DESKTOP_TEST_WORK="$work" "${keep[@]}" \
		dbus-run-session -- bash "$script" "$deskbar" "$velarion" "$user_artefacts" "$mode"
	local status=$?
	[ "$user_artefacts" = "$artefacts" ] || cp -r "$user_artefacts/." "$artefacts/" 2>/dev/null
	exit $status
}

# Ends what the test's own session bus started for the shell (kded, the
# activity manager, the splash and the like), none of them in $pids: left
# to the end of the bus, some waited half a minute for a name that would
# not come, with the test's output open, and ctest waited for them. The bus
# is the test's own (dbus-run-session in run_as_desktop_user), so each of its
# connections is the test's; DesktopSession.sh's finish calls this first.
end_bus_services() {
	local name pid own left=() i
	local bus=(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus)
	for name in $("${bus[@]}" org.freedesktop.DBus.ListNames 2>/dev/null | sed -n 's/^ *string "\(:[^"]*\)"$/\1/p'); do
		pid=$("${bus[@]}" org.freedesktop.DBus.GetConnectionUnixProcessID "string:$name" 2>/dev/null |
			awk '/uint32/ { print $2 }')
		[ -n "$pid" ] && [ "$pid" != $$ ] || continue
		for own in "${pids[@]}" "${left[@]}"; do
			[ "$own" = "$pid" ] && continue 2
		done
		# The user's own (the bus is), for certain.
		[ "$(stat -c %u "/proc/$pid" 2>/dev/null)" = "$(id -u)" ] && left+=("$pid")
	done
	[ ${#left[@]} -gt 0 ] || return 0
	kill "${left[@]}" 2>/dev/null
	for ((i = 0; i < 50; i++)); do
		kill -0 "${left[@]}" 2>/dev/null || return 0
		sleep 0.1
	done
	kill -KILL "${left[@]}" 2>/dev/null
	return 0
}

# The user's folders, private as a login's are.
make_user_folders() {
	mkdir -p "$HOME"
	export XDG_RUNTIME_DIR=$work/xdg XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache \
		XDG_DATA_HOME=$work/home/.local/share
	mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
	chmod 700 "$XDG_RUNTIME_DIR"
	unset DISPLAY WAYLAND_DISPLAY
}

# A system bus of the test's own: the shells ask it for logind, UPower,
# UDisks and the like, and must hear at once that none is there, whatever
# the machine runs. Its pid joins $pids.
start_system_bus() {
	cat >"$work/system-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
	dbus-daemon --nofork --config-file="$work/system-bus.conf" >"$work/system-bus.log" 2>&1 &
	pids+=($!)
	wait_for test -S "$work/system_bus_socket" || fail "the stand-in system bus did not start"
	export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/system_bus_socket
}

# Where the view's picture best matches on a screenshot, as the tray draws it:
# SIZE pixels square, on the colour at the point BACKGROUND of the shot,
# within REGION (WxH+X+Y) of it, the picture scaled as the ImageMagick
# options after those say (a tray picks one of the item's pictures, 16, 32
# or 48 pixels, and scales it to its icon size). Prints "x y
# differing_pixels", the point the icon's centre; nothing when more than an
# eighth of its pixels differ.
icon_on_screen() {
	local screen=$1 size=$2 background=$3 region=$4
	shift 4
	local bg left top
	bg=$(convert "$screen" -format "%[pixel:p{$background}]" info:) || return 1
	convert "$screen" -crop "$region" +repage "PNG24:$work/region.png" &&
		convert "$work/icon.png" "$@" -background "$bg" -flatten "PNG24:$work/icon_at_size.png" || return 1
	IFS=+ read -r _ left top <<<"$region"
	compare -metric AE -fuzz 8% -subimage-search "$work/region.png" "$work/icon_at_size.png" null: 2>&1 |
		awk -v l="$left" -v t="$top" -v s="$size" 'NR == 1 && $2 == "@" {
			split($3, at, ","); if ($1 <= s * s / 8) print l + at[1] + int(s / 2), t + at[2] + int(s / 2), $1 }'
}

# The pixels that differ between two screenshots.
pixels_changed() {
	compare -metric AE -fuzz 6% "$1" "$2" null: 2>&1 | awk '{ print int($1) }'
}

# The box around what differs between two screenshots within REGION
# (WxH+X+Y, default all), "WxH+X+Y", or empty.
changed_box() {
	local box region=${3:-}
	local crop=()
	[ -n "$region" ] && crop=(-crop "$region")
	box=$(convert "$1" "$2" "${crop[@]}" -compose difference -composite -colorspace gray -threshold 4% -format '%@' info: 2>/dev/null)
	case $box in
	0x0* | "") ;;
	*) echo "$box" ;;
	esac
}
