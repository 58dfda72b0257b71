#!/usr/bin/env bash
# Velarion as a user gets it: the Debian package, unpacked into a scratch root
# and run from there, with no build path and no library path to help it.
#
# package:  builds the package with CPack and unpacks it (the others use it)
# layout:   every file in its usual place, run paths relative to the program,
#           the desktop entries and manual pages valid, the image stripped
#           with its resources still on it
# lintian:  no errors, and no ldconfig in the maintainer scripts
# run:      the installed program in the installed headless host: the item
#           appears, the menu lists the emulated drive, a chosen factor
#           reaches the drive
# prefix:   `cmake --install`, with and without --strip, under other
#           prefixes: the autostart entry where the desktop looks for it, and
#           the image, stripped or not, still an item that draws its icon
# restore:  the host brings the installed item back from its archive, and it
#           draws the same icon as the build tree's item
# start:    the installed commands answer --help and --version, naming
#           themselves as installed; velarion alone starts the host by a
#           clean path, in /, and says how to drive it without a display
# examples: velarion-deskbar(1)'s examples, run in order on a desktop
#           (Qt off screen), each succeeds and the chosen factor reaches
#           the drive
# readme:   README's headless commands, run in order on scripts/run's
#           emulated drives after velarion: each succeeds, the menu reads as
#           README shows it, and the chosen factor reaches the drive
#
# usage: Package_test.sh MODE WORK_DIR BUILD_DIR
set -uo pipefail

mode=$1
work=$2
build=$3
root=$work/root
deskbar=$root/usr/bin/velarion-deskbar
velarion=$root/usr/bin/velarion
item=VelarionDeskbarView
# The private library folder: the architecture's library folder, velarion.
private_lib=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null)/velarion
drive="EMULATED OPTICAL DRIVE 1.00"

fail() {
	echo "FAIL: $*"
	exit 1
}

need() {
	local program
	for program in "$@"; do
		if ! command -v "$program" >/dev/null; then
			echo "SKIP: $program is not installed (scripts/install-deps installs it)"
			exit 77
		fi
	done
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

package_file() {
	local debs=("$work"/out/velarion_*.deb)
	[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single package in $work/out: ${debs[*]}"
	echo "${debs[0]}"
}

# The scratch world and the host running in it, cleaned up at the end; their
# logs shown when the check failed.
scratch=""
host=""
finish() {
	local status=$?
	if [ -n "$host" ]; then
		kill "$host" 2>/dev/null
		wait "$host" 2>/dev/null
	fi
	if [ "$status" -ne 0 ] && [ -n "$scratch" ]; then
		for log in "$scratch"/*.log; do
			[ -f "$log" ] && { echo "--- $(basename "$log")"; tail -n 40 "$log"; }
		done
	fi
	# A host that velarion started, detached, is no child to kill.
	if [ -n "$scratch" ] && [ -S "$scratch/run/deskbar" ]; then
		"$deskbar" quit >/dev/null 2>&1
	fi
	[ -n "$scratch" ] && rm -rf "$scratch"
	exit "$status"
}
trap finish EXIT

# A world of its own for a host: runtime, settings and one emulated drive
# that logs what it is sent; nothing of the build tree on any path.
make_world() {
	scratch=$(mktemp -d)
	export BE_RUNTIME_DIR=$scratch/run BE_SETTINGS_DIR=$scratch/settings
	export BE_DEVICE_ROOT=$scratch/dev/disk HOME=$scratch/home
	unset DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR XDG_CONFIG_HOME LD_LIBRARY_PATH
	mkdir -p "$BE_RUNTIME_DIR" "$BE_SETTINGS_DIR" "$HOME" "$BE_DEVICE_ROOT/scsi/0/0/0/0"
	chmod 700 "$BE_RUNTIME_DIR"
	# 706 and 1411 KB/s: a scan finds the factors 4 and 8.
	cat >"$BE_DEVICE_ROOT/scsi/0/0/0/0/raw" <<-EOF
		speeds = 706 1411
		log = "$scratch/drive.log"
	EOF
	: >"$scratch/drive.log"
}

# Starts `DESKBAR serve --headless` in the world and waits until it answers.
start_host() {
	local program=$1
	"$program" serve --headless >>"$scratch/host.log" 2>&1 &
	host=$!
	wait_for "$program" items >/dev/null 2>&1 || fail "$program does not answer"
}

quit_host() {
	local program=$1
	"$program" quit || fail "$program quit failed"
	wait "$host"
	host=""
}

has_item() { "$1" items | grep -qx "$item"; }

# What the build tree's item draws, in $scratch/build-icon.png.
reference_icon() {
	start_host "$build/bin/deskbar"
	"$build/bin/Velarion" || fail "the build tree's Velarion exited with $?"
	wait_for has_item "$build/bin/deskbar" || fail "the build tree's item is not on the shelf"
	"$build/bin/deskbar" icon "$item" "$scratch/build-icon.png" || fail "no icon from the build tree"
	quit_host "$build/bin/deskbar"
	rm -f "$BE_SETTINGS_DIR/deskbar_items"
}

case $mode in
package)
	need cpack dpkg-deb dpkg-shlibdeps
	rm -rf "$work"
	mkdir -p "$work/out"
	cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
		{ cat "$work/cpack.log"; fail "cpack failed"; }
	dpkg-deb -x "$(package_file)" "$root" || fail "cannot unpack the package"
	;;

layout)
	need dpkg-deb dpkg-architecture readelf file desktop-file-validate man dex appstreamcli
	deb=$(package_file)
	for path in usr/bin/velarion usr/bin/velarion-deskbar "$private_lib/libbe.so" \
		usr/libexec/velarion/beres usr/share/applications/velarion.desktop \
		etc/xdg/autostart/velarion.desktop usr/share/man/man1/velarion.1.gz \
		usr/share/man/man1/velarion-deskbar.1.gz usr/share/doc/velarion/copyright \
		usr/share/doc/velarion/changelog.Debian.gz; do
		[ -f "$root/$path" ] || fail "the package has no /$path"
	done
	# The licence as the repository has it: the copyright file's last
	# paragraph is LICENSE's text in Debian's form, and its holders LICENSE's.
	license=$(dirname "$0")/../../LICENSE
	copyright=$root/usr/share/doc/velarion/copyright
	[ "$(sed '1,/^$/d; s/^$/./; s/^/ /' "$license")" = "$(sed '1,/^License: Expat$/d' "$copyright" |
		sed '1,/^License: Expat$/d')" ] || fail "the package's licence text is not LICENSE's: $(cat "$copyright")"
	[ "$(sed -n 's/^Copyright (c) //p' "$license")" = "$(sed -n 's/^Copyright: //p' "$copyright")" ] ||
		fail "the package names other copyright holders than LICENSE: $(grep ^Copyright "$copyright")"
	# Only the two programs are on the PATH.
	[ "$(ls "$root/usr/bin" | tr '\n' ' ')" = "velarion velarion-deskbar " ] ||
		fail "on the PATH: $(ls "$root/usr/bin")"
	for size in 16 22 24 32 48 64 128 256; do
		icon=$root/usr/share/icons/hicolor/${size}x$size/apps/velarion.png
		file "$icon" | grep -q "PNG image data, $size x $size," || fail "icon $size: $(file "$icon")"
	done

	# Run paths: relative to the program, never into the build tree, and
	# enough to find libbe inside the package with no help.
	while IFS= read -r elf; do
		runpath=$(readelf -d "$elf" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p; s/.*(RPATH).*\[\(.*\)\]/\1/p')
		IFS=: read -ra entries <<<"$runpath"
		for entry in "${entries[@]}"; do
			[[ $entry == '$ORIGIN'* ]] || fail "${elf#"$root"} has the run path $runpath"
		done
		[[ $runpath != *"$build"* ]] || fail "${elf#"$root"} has a build path: $runpath"
		if readelf -d "$elf" | grep -q 'NEEDED.*\[libbe.so\]'; then
			found=$(env -u LD_LIBRARY_PATH ldd "$elf" | sed -n 's/.*libbe.so => \([^ ]*\).*/\1/p')
			[ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$root/$private_lib/libbe.so")" ] ||
				fail "${elf#"$root"} finds libbe at '$found'"
		fi
	done < <(find "$root" -type f -exec sh -c 'head -c 4 "$1" | grep -q "^.ELF"' _ {} \; -print)

	# The image is stripped, as packages strip, and still holds its resources.
	file "$velarion" | grep -q ', stripped' || fail "the image is not stripped: $(file "$velarion")"
	"$root/usr/libexec/velarion/beres" list "$velarion" | grep -q '"BEOS:APP_SIG"' ||
		fail "the installed image has lost its resources"

	for entry in usr/share/applications/velarion.desktop etc/xdg/autostart/velarion.desktop; do
		desktop-file-validate "$root/$entry" || fail "/$entry is not valid"
	done
	# What software centres list: valid, and naming the application entry.
	metainfo=$root/usr/share/metainfo/org.example.Velarion.metainfo.xml
	[ -f "$metainfo" ] || fail "the package has no AppStream metainfo"
	appstreamcli validate --no-net "$metainfo" || fail "the AppStream metainfo is not valid"
	grep -qF '<launchable type="desktop-id">velarion.desktop</launchable>' "$metainfo" ||
		fail "the AppStream metainfo does not name velarion.desktop"
	grep -qx 'Exec=velarion' "$root/usr/share/applications/velarion.desktop" ||
		fail "the application entry does not run velarion"
	grep -qx 'Exec=velarion-deskbar serve --if-items' "$root/etc/xdg/autostart/velarion.desktop" ||
		fail "the autostart entry does not run the host with --if-items"
	# At login, as an autostart runner sees it: the host runs while the
	# package is there, and nothing once it is removed (the entry, a
	# conffile, stays behind). The PATH is the test's own, the unpacked
	# package's or an empty folder, never the system's: the package may be
	# installed on this machine too.
	dex=$(command -v dex)
	mkdir -p "$work/no-package"
	autostart() { PATH=$1 "$dex" --autostart --dry-run --search-paths "$root/etc/xdg/autostart"; }
	[ "$(autostart "$root/usr/bin")" = "Executing command: velarion-deskbar serve --if-items" ] ||
		fail "the autostart entry does not start the host: $(autostart "$root/usr/bin")"
	[ -z "$(autostart "$work/no-package")" ] ||
		fail "without the package the autostart entry still runs: $(autostart "$work/no-package")"
	for page in velarion velarion-deskbar; do
		warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
			"$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
		[ -z "$warnings" ] || fail "$page(1): $warnings"
	done

	# The package's metadata: dependencies from the programs' libraries (and
	# none for the private libbe), the autostart entry a configuration file.
	depends=$(dpkg-deb -f "$deb" Depends)
	[[ $depends == *libqt6widgets6* && $depends == *libc6* ]] || fail "Depends: $depends"
	# Qt's Wayland platform, a plugin that no library links: without it a
	# Wayland desktop shows no icon.
	[[ $depends == *qt6-wayland* ]] || fail "Depends does not name qt6-wayland: $depends"
	[[ $depends != *libbe* ]] || fail "Depends names the private libbe: $depends"
	dpkg-deb -e "$deb" "$work/control" || fail "cannot read the control files"
	grep -qx /etc/xdg/autostart/velarion.desktop "$work/control/conffiles" ||
		fail "the autostart entry is no configuration file"
	;;

lintian)
	need lintian
	deb=$(package_file)
	lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian finds errors"; }
	# A private library found by run path needs no ldconfig: no maintainer
	# script calls it.
	grep -q maintscript-calls-ldconfig "$work/lintian.log" && fail "a maintainer script calls ldconfig: $(cat "$work/lintian.log")"
	;;

run)
	make_world
	start_host "$deskbar"
	"$velarion" || fail "velarion exited with $?"
	wait_for has_item "$deskbar" || fail "the item is not on the shelf: $("$deskbar" items)"

	"$deskbar" press "$item" primary || fail "press failed"
	menu=$("$deskbar" menu) || fail "no menu opened"
	grep -qx "$drive >" <<<"$menu" || fail "the menu does not list the drive: $menu"
	"$deskbar" choose "$drive" "Scan..." || fail "Scan failed"
	"$deskbar" press "$item" primary || fail "press failed"
	menu=$("$deskbar" menu)
	grep -Eq '^  (\* )?4$' <<<"$menu" || fail "the scan did not list 4: $menu"
	# 4 x 177 KB/s; the keeper has sent the drive's maximum (8x) before.
	"$deskbar" choose "$drive" 4 || fail "choosing 4 failed"
	chosen() { grep -q '^bb 00 02 c4 ' "$scratch/drive.log"; }
	wait_for chosen || fail "the drive was not set to 4x"
	quit_host "$deskbar"
	;;

prefix)
	make_world
	reference_icon
	# The prefix, where the autostart entry goes below it, and whether the
	# install strips.
	for install in "/usr/local usr/local/etc --strip" "/usr etc --strip" \
		"/opt/velarion etc/opt/velarion"; do
		read -r prefix etc strip <<<"$install"
		dest=$scratch/dest
		rm -rf "$dest"
		DESTDIR=$dest cmake --install "$build" --component velarion --prefix "$prefix" ${strip:+"$strip"} \
			>"$scratch/install.log" 2>&1 || fail "cmake --install --prefix $prefix $strip failed"
		[ -f "$dest/$etc/xdg/autostart/velarion.desktop" ] ||
			fail "prefix $prefix: no autostart entry in /$etc/xdg/autostart"
		bin=$dest$prefix/bin
		stripped=", not stripped"
		[ -n "$strip" ] && stripped=", stripped"
		file "$bin/velarion" | grep -q "$stripped" || fail "prefix $prefix $strip: $(file "$bin/velarion")"

		rm -f "$BE_SETTINGS_DIR/deskbar_items"
		start_host "$bin/velarion-deskbar"
		"$bin/velarion" || fail "prefix $prefix: velarion exited with $?"
		wait_for has_item "$bin/velarion-deskbar" || fail "prefix $prefix: the item is not on the shelf"
		"$bin/velarion-deskbar" icon "$item" "$scratch/icon.png" || fail "prefix $prefix: no icon"
		cmp "$scratch/build-icon.png" "$scratch/icon.png" ||
			fail "prefix $prefix: the item draws another icon than the build tree's"
		quit_host "$bin/velarion-deskbar"
	done
	;;

restore)
	make_world
	reference_icon

	start_host "$deskbar"
	"$velarion" || fail "velarion exited with $?"
	wait_for has_item "$deskbar" || fail "the item is not on the shelf"
	quit_host "$deskbar"
	grep -qaF "$velarion" "$BE_SETTINGS_DIR/deskbar_items" ||
		fail "the archive does not name the installed image"

	start_host "$deskbar"
	wait_for has_item "$deskbar" || fail "the host did not restore the item: $(cat "$scratch/host.log")"
	"$deskbar" icon "$item" "$scratch/icon.png" || fail "no icon from the restored item"
	cmp "$scratch/build-icon.png" "$scratch/icon.png" ||
		fail "the restored item draws another icon than the build tree's"
	quit_host "$deskbar"
	;;

start)
	make_world
	version=$(dpkg-deb -f "$(package_file)" Version)
	version=${version%-*}
	for program in velarion velarion-deskbar; do
		out=$("$root/usr/bin/$program" --version) || fail "$program --version exited with $?"
		[ "$out" = "$program (Velarion) $version" ] || fail "$program --version: $out"
		for help in --help -h; do
			out=$("$root/usr/bin/$program" "$help") || fail "$program $help exited with $?"
			[[ $out == "usage: $program "* ]] || fail "$program $help: $out"
		done
	done
	out=$("$deskbar" --help)
	! grep -Eq '(^| )deskbar ' <<<"$out" || fail "velarion-deskbar's usage names another program: $out"
	err=$("$deskbar" bogus 2>&1 >/dev/null)
	[[ $err == 'velarion-deskbar: unknown command "bogus"'* ]] || fail "the error of an unknown command: $err"
	"$deskbar" items >/dev/null 2>&1 && fail "a host answers before velarion started one"

	# Started from a folder, as from a terminal in a disc's mount point, with
	# the package's programs on the PATH.
	mkdir "$scratch/disc"
	err=$(cd "$scratch/disc" && export PATH="$root/usr/bin:/usr/bin:/bin" && velarion 2>&1) ||
		fail "velarion exited with $?"
	[[ $err == *'"velarion-deskbar items" lists it'* ]] || fail "velarion without a display says: $err"
	wait_for has_item "$deskbar" || fail "the item is not on the shelf"
	pid=""
	clean="$(realpath "$root/usr/bin")/velarion-deskbar serve --log $BE_RUNTIME_DIR/deskbar.log "
	for candidate in /proc/[0-9]*; do
		args=$({ tr '\0' ' ' <"$candidate/cmdline"; } 2>/dev/null)
		[[ $args == "$clean"* ]] && pid=${candidate#/proc/}
	done
	[ -n "$pid" ] || fail "no host runs by the clean path $(realpath "$root/usr/bin")/velarion-deskbar: $(ps -eo args | grep '[v]elarion-deskbar')"
	[ "$(readlink "/proc/$pid/cwd")" = / ] || fail "the host works in $(readlink "/proc/$pid/cwd")"
	"$deskbar" quit || fail "quit failed"
	wait_for sh -c "! kill -0 $pid 2>/dev/null" || fail "the host did not end"
	;;

examples)
	need dex
	make_world
	# The drive of the examples, with 16x among its speeds.
	cat >"$BE_DEVICE_ROOT/scsi/0/0/0/0/raw" <<-EOF
		vendor = "PLEXTOR"
		product = "DVDR PX-716A"
		revision = "1.11"
		speeds = 706 1411 2822
		log = "$scratch/drive.log"
	EOF
	# A desktop that needs no screen: Qt draws off screen.
	export PATH="$root/usr/bin:/usr/bin:/bin" DISPLAY=:offscreen QT_QPA_PLATFORM=offscreen
	export XDG_RUNTIME_DIR=$BE_RUNTIME_DIR
	velarion || fail "velarion exited with $?"
	wait_for has_item "$deskbar" || fail "the item is not on the desktop host's shelf"
	refusal=$("$deskbar" alerts 2>&1)
	[[ $refusal == *"on the desktop"* ]] || fail "the host velarion started is not on the desktop: $refusal"
	examples=$(zcat "$root/usr/share/man/man1/velarion-deskbar.1.gz" |
		sed -n '/^\.SH EXAMPLES/,/^\.SH /{/^\.nf/,/^\.fi/{/^\./!p}}' | sed 's/\\-/-/g')
	[ "$(wc -l <<<"$examples")" -ge 5 ] || fail "too few examples: $examples"
	while IFS= read -r example; do
		echo "+ $example"
		# Each command acts on what the one before left: the desktop host
		# acts on its window thread, a started host ends with its last item.
		bash -c "$example" || fail "the example \"$example\" exited with $?"
		case $example in
		*remove*) wait_for sh -c '! velarion-deskbar items 2>/dev/null | grep -qx VelarionDeskbarView' ;;
		*quit) wait_for sh -c '! velarion-deskbar items >/dev/null 2>&1' ;;
		esac
	done <<<"$examples"
	chosen() { grep -q '^bb 00 0b 10 ' "$scratch/drive.log"; }
	wait_for chosen || fail "the examples did not set the drive to 16x"
	wait_for has_item "$deskbar" || fail "the item is not back on the desktop"
	"$deskbar" quit || fail "the last quit failed"
	;;

readme)
	make_world
	source=$(dirname "$0")/../..
	rm -r "$BE_DEVICE_ROOT/scsi"
	"$source/scripts/lay-out-emulated-drives" "$BE_DEVICE_ROOT" || fail "cannot lay out the drives"
	# The fenced blocks of README's section on running without a display:
	# the commands, then the menu they print.
	block() {
		awk -v want="$1" '/^### / { section = ($0 == "### Without a display (headless)") }
			section && /^```/ { if (inside) { inside = 0; n++ } else inside = 1; next }
			section && inside && n == want' "$source/README.md"
	}
	commands=$(block 0)
	listing=$(block 1)
	[ "$(wc -l <<<"$commands")" -ge 5 ] || fail "too few commands in README: $commands"
	[ -n "$listing" ] || fail "README shows no menu"
	export PATH="$root/usr/bin:/usr/bin:/bin"
	err=$(velarion 2>&1) || fail "velarion exited with $?: $err"
	[[ $err == *'"velarion-deskbar items" lists it'* ]] || fail "velarion without a display says: $err"
	wait_for has_item "$deskbar" || fail "the item is not on the shelf"
	while IFS= read -r command; do
		echo "+ $command"
		out=$(bash -c "$command" 2>&1) || fail "README's \"$command\" exited with $?: $out"
		if [[ $command =~ ^velarion-deskbar\ +menu( |$) ]]; then
			[ "$out" = "$listing" ] || fail "the menu is not as README shows it: $out"
		fi
	done <<<"$commands"
	chosen() { grep -q '^bb 00 0b 10 ' "$BE_DEVICE_ROOT/plextor.log"; }
	wait_for chosen || fail "the Plextor was not set to 16x"
	wait_for sh -c '! velarion-deskbar items >/dev/null 2>&1' || fail "the host did not end at the quit"
	;;

*)
	fail "unknown mode $mode"
	;;
esac
echo "PASS: $mode"
