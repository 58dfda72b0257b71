#!/bin/busybox sh
# The guest's first process. It brings up the kernel's drives, runs the real
# Deskbar host and the real Velarion image against them as the case's user,
# and powers off. It judges nothing itself: it reports on the console (lines
# starting "velarion|") what a user would see, and it writes the name of each
# phase to the parallel port, where the host's QEMU trace puts it between the
# commands that reached the drives. run_case.sh reads both, and answers what
# the guest waits for (the keeper's passes, a tray's state read by the
# monitor) on the second serial port.
#
# The kernel command line names the case: velarion.case=NAME velarion.drives=N

/bin/busybox --install -s /bin
# Debian's programs that a case copies in (a burner, eject) at their own paths.
export PATH=/bin:/usr/bin
mkdir -p /proc /sys /dev /tmp /home
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
chmod 1777 /tmp

bin=$(cat /etc/velarion/bin)
item=VelarionDeskbarView
case_name=
drive_count=1
for word in $(cat /proc/cmdline); do
	case $word in
	velarion.case=*) case_name=${word#velarion.case=} ;;
	velarion.drives=*) drive_count=${word#velarion.drives=} ;;
	esac
done

report() {
	echo "velarion|$*" >/dev/console
}

# The host's answers come on the second serial port, "go WHAT" a line, kept
# open from here on so that none is lost.
stty -F /dev/ttyS1 raw -echo 2>/dev/null
exec 4</dev/ttyS1
# Asks the host for $2 and waits, at most two minutes, for its answer.
ask() {
	local line
	report "want $1"
	while read -r -t 120 line <&4; do
		[ "$line" = "go $2" ] && return 0
	done
	report "error no answer from the host to: $1"
	return 1
}

# Reports a command's output as a block, then its exit status.
capture() {
	local name=$1
	shift
	local out
	out=$("$@" 2>&1)
	local status=$?
	report "begin $name"
	printf '%s\n' "$out" | while IFS= read -r line; do report "$line"; done
	report "end $name"
	report "status $name $status"
}

# One byte at a time to the data register of the parallel port (0x378),
# each write of which is a line in the trace.
mark() {
	report "phase $1"
	local text="@$1
"
	local i=0
	while [ "$i" -lt "${#text}" ]; do
		printf '%s' "${text:$i:1}" | dd of=/dev/port bs=1 seek=888 count=1 2>/dev/null
		i=$((i + 1))
	done
}

finish() {
	report "done $1"
	sync
	poweroff -f
}

# --- the kernel's drives

while read -r module; do
	insmod "/lib/modules/$module" || {
		report "error cannot load $module"
		finish 1
	}
done </etc/velarion/modules

optical_drives() {
	local count=0 type
	for type in /sys/class/scsi_device/*/device/type; do
		[ -r "$type" ] && [ "$(cat "$type")" = 5 ] && count=$((count + 1))
	done
	echo "$count"
}
# Waits, for at most a minute, until exactly this many drives are there,
# each with its node.
wait_for_drives() {
	local tries=0
	until [ "$(optical_drives)" -eq "$1" ] && [ "$(ls /dev/sr* 2>/dev/null | wc -l)" -eq "$1" ]; do
		tries=$((tries + 1))
		if [ "$tries" -gt 600 ]; then
			report "error $(optical_drives) drives are there, not $1"
			finish 1
		fi
		sleep 0.1
	done
}
wait_for_drives "$drive_count"
# The title of the drive whose node is $1, from the identity that the
# kernel read with its own INQUIRY.
title_of() {
	local device=/sys/class/block/$1/device
	echo "$(sed 's/ *$//' "$device/vendor") $(sed 's/ *$//' "$device/model") $(sed 's/ *$//' "$device/rev")"
}
for block in /sys/class/block/sr*; do
	report "drive ${block##*/} $(title_of "${block##*/}")"
done

# --- the user

echo 'root:x:0:0:root:/root:/bin/sh
velarion:x:1000:1000:Velarion:/home/velarion:/bin/sh' >/etc/passwd
echo 'root:x:0:
cdrom:x:24:velarion
velarion:x:1000:' >/etc/group
# Homes as a desktop user's are, with a settings folder.
mkdir -p /root/.config /home/velarion/.config
chown -R 1000:1000 /home/velarion
user=root

as_user() {
	if [ "$user" = root ]; then
		HOME=/root "$@"
	else
		su -s /bin/sh -c 'exec "$@"' -- "$user" sh "$@"
	fi
}

# The nodes of every drive (its /dev/srN and /dev/sgN), as udev would set them.
set_nodes() {
	local owner=$1 mode=$2 generic
	for block in /sys/class/block/sr*; do
		chown "$owner" "/dev/${block##*/}"
		chmod "$mode" "/dev/${block##*/}"
		for generic in "$block"/device/scsi_generic/sg*; do
			[ -e "$generic" ] || continue
			chown "$owner" "/dev/${generic##*/}"
			chmod "$mode" "/dev/${generic##*/}"
		done
	done
}

deskbar() {
	as_user "$bin/deskbar" "$@"
}

start_host() {
	deskbar serve --headless </dev/null >>/tmp/host.out 2>>/tmp/host.err &
	local i=0
	until deskbar items >/dev/null 2>&1; do
		i=$((i + 1))
		if [ "$i" -gt 300 ]; then
			report "error the Deskbar host did not start"
			capture host.err cat /tmp/host.err
			finish 1
		fi
		sleep 0.1
	done
}

stop_host() {
	capture quit deskbar quit
	local i=0
	while deskbar items >/dev/null 2>&1 && [ "$i" -lt 100 ]; do
		i=$((i + 1))
		sleep 0.1
	done
}

# The item builds its menu, and so asks each drive for its identity, as it
# joins the Deskbar.
install_velarion() {
	mark install
	capture velarion as_user "$bin/Velarion"
	capture items deskbar items
}

show_menu() {
	capture "press.$1" deskbar press "$item" primary
	capture "menu.$1" deskbar menu
}

# Waits until the keeper has made $2 passes at each drive in the phase $1
# (the host watches them reach the drives); a drive that nothing reaches gets
# 6 s.
passes() {
	ask "passes $1 $2" "$1"
}

# Lets the keeper make a few passes, $2 or 3, with nobody else talking to the
# drives; the checks ask for two.
keep() {
	mark "$1"
	passes "$1" "${2:-3}"
}

# Closes the open menu, as a click elsewhere would.
close_menu() {
	capture "close.$1" deskbar press "$item" tertiary
}

# Seconds since the guest booted, to the hundredth.
uptime_now() {
	cut -d' ' -f1 /proc/uptime
}

# The menu, opened afresh, has a submenu titled $1; or has none.
menu_has() {
	deskbar press "$item" primary >/dev/null 2>&1 && deskbar menu 2>/dev/null | grep -qxF "$1 >"
}
menu_lacks() {
	deskbar press "$item" primary >/dev/null 2>&1 && ! deskbar menu 2>/dev/null | grep -qxF "$1 >"
}

# The seconds from $1 (an uptime) until the command succeeds; "never" if it
# has not after a minute.
seconds_until() {
	local since=$1 tries=0
	shift
	until "$@"; do
		tries=$((tries + 1))
		[ "$tries" -gt 600 ] && echo never && return 1
		sleep 0.1
	done
	awk -v since="$since" -v now="$(uptime_now)" 'BEGIN { printf "%.2f\n", now - since }'
}

# --- the cases

# The node of the drive whose model (as sysfs gives it) is $1.
node_of() {
	local block
	for block in /sys/class/block/sr*; do
		[ "$(sed 's/ *$//' "$block/device/model")" = "$1" ] && echo "${block##*/}" && return
	done
}

# The SCSI address ("H:C:T:L") of the drive whose model is $1.
scsi_address() {
	local device
	device=$(readlink -f "/sys/class/block/$(node_of "$1")/device") && echo "${device##*/}"
}

# Waits at most a minute until the command succeeds.
wait_until() {
	local what=$1 tries=0
	shift
	until "$@"; do
		tries=$((tries + 1))
		[ "$tries" -gt 600 ] && echo "not $what after a minute" && return 1
		sleep 0.1
	done
}

# The SCSI host $1 is gone, and no process holds a node of a removed drive
# open: only then is its host number free for the next device.
host_released() {
	[ ! -e "/sys/class/scsi_host/host$1" ] &&
		! ls -l /proc/[0-9]*/fd 2>/dev/null | grep -q '/dev/s[rg][0-9]* (deleted)'
}
host_count_is() {
	[ "$(ls /sys/class/scsi_host | wc -l)" -eq "$1" ]
}

# The generic node of the block node $1 ("sg0").
generic_of() {
	local generic
	for generic in "/sys/class/block/$1"/device/scsi_generic/sg*; do
		[ -e "$generic" ] && echo "${generic##*/}" && return
	done
}

# Every taking of a drive that the host said has been followed by its being
# free again.
host_sees_drives_free() {
	[ "$(grep -c 'is held by another program' /tmp/host.err)" = \
		"$(grep -c 'is free again' /tmp/host.err)" ]
}

# A burner's hold: $1 open read-write and exclusively for 5 s (phase
# "${2}hold"), then the keeper alone again (phase "${2}release").
hold_exclusively() {
	local prefix=${2:-}
	rm -f /tmp/release
	mkfifo /tmp/release
	# The kernel answers an open of a block node with commands of its own.
	[ -n "$prefix" ] && mark "${prefix}opening"
	exclusive_open hold "$1" </tmp/release >/tmp/hold.out 2>&1 &
	local holder=$!
	# Keeps the holder waiting for its line.
	exec 3>/tmp/release
	wait_until held grep -q '^held' /tmp/hold.out
	mark "${prefix}hold"
	sleep 5
	mark "${prefix}release"
	echo >&3
	exec 3>&-
	wait "$holder"
	capture "${prefix}hold" cat /tmp/hold.out
	capture "${prefix}holder" sh -c "echo $holder"
	passes "${prefix}release" 2
}

# A program that only reads $1 (a player, dd) keeps it open for 5 s (phase
# "reader").
hold_for_reading() {
	sleep 5 <"$1" &
	local reader=$!
	mark reader
	wait "$reader"
	capture reader echo "read"
}

# libburn holding the drive $1 for 6 s, as xorriso does with the drive it
# works on (phases "xorriso" until it holds it and sleeps, "xorriso-held" for
# 3 s of its sleep, and "xorriso-released" once it has ended).
hold_with_libburn() {
	mark xorriso
	xorriso -indev "$1" -sleep 6 >/tmp/xorriso.out 2>&1 &
	local burner=$!
	capture xorriso.sleeping wait_until sleeping grep -q "Will sleep" /tmp/xorriso.out
	# For the record: the locks there are meanwhile (libburn's own, if any,
	# is on the node's inode).
	capture xorriso.locks sh -c "stat -c 'inode %i' '$1'; cat /proc/locks"
	mark xorriso-held
	sleep 3
	mark xorriso-waiting
	wait "$burner"
	capture xorriso cat /tmp/xorriso.out
	mark xorriso-released
	passes xorriso-released 2
}

# Another program's exclusive opens of $1 while the host runs.
exclusive_opens() {
	mark exclusive
	capture exclusive exclusive_open repeat "$1" 20 10
}

# The disc of $1 mounted and read, as root, while the keeper goes on.
mount_disc() {
	mkdir -p /mnt/disc
	capture mount mount -t iso9660 -o ro "$1" /mnt/disc
	capture read sh -c 'cat /mnt/disc/*'
}

# The menu opened for the first time, then the keeper alone at the drives'
# maximum.
first_menu() {
	mark menu
	show_menu first
	close_menu first
	keep keep-first
}

# One drive found, titled by its INQUIRY, scanned, set to a chosen factor,
# and kept at it.
scan_and_choose() {
	local node title
	node=$(node_of "$1")
	title=$(title_of "$node")
	mark "scan-$node"
	capture "press.scan-$node" deskbar press "$item" primary
	capture "scan.$node" deskbar choose "$title" "Scan..."
	show_menu "scanned-$node"
	mark "choose-$node"
	capture "choose.$node" deskbar choose "$title" "$2"
	keep "keep-$node"
}

case $case_name in
root)
	start_host
	install_velarion
	first_menu
	scan_and_choose "QEMU DVD-ROM" 4
	;;
cdrom-group)
	user=velarion
	set_nodes root:cdrom 0660
	start_host
	install_velarion
	first_menu
	scan_and_choose "QEMU CD-ROM" 16
	;;
read-only)
	# The kernel refuses SET CD SPEED on a descriptor open only for reading.
	user=velarion
	set_nodes root:cdrom 0640
	start_host
	install_velarion
	first_menu
	;;
no-access-then-restart)
	user=velarion
	set_nodes root:root 0600
	start_host
	install_velarion
	first_menu
	# The user is given the drive while the host runs, and the host starts
	# again (as at the next login), with the item from its archive.
	mark access
	set_nodes root:cdrom 0660
	sleep 2
	mark restart
	stop_host
	start_host
	capture items.restarted deskbar items
	mark menu-restarted
	show_menu restarted
	close_menu restarted
	keep keep-restarted
	;;
usb-replug)
	start_host
	install_velarion
	first_menu
	scan_and_choose "QEMU CD-ROM" 16
	# root's default device root, with no runtime folder set
	capture raw-files.plugged find /tmp/be-0/dev/disk -name raw
	capture address.plugged scsi_address "QEMU CD-ROM"
	address=$(scsi_address "QEMU CD-ROM")
	hosts=$(ls /sys/class/scsi_host | wc -l)
	# The host's QEMU pulls the drive out, and then plugs it in again.
	mark unplug
	report "want unplug"
	wait_for_drives 0
	# The keeper closes what it kept open of the drive at its next request.
	capture host-released wait_until released host_released "${address%%:*}"
	# A USB stick comes in meanwhile and takes that host number.
	report "want stick"
	capture stick wait_until "there" host_count_is "$hosts"
	mark plug
	report "want plug"
	wait_for_drives 1
	capture address.replugged scsi_address "QEMU CD-ROM"
	# The next start builds the menu from the drives as they are now.
	mark restart
	stop_host
	start_host
	mark menu-replugged
	show_menu replugged
	close_menu replugged
	keep keep-replugged
	# By now the restored item has built its menu, and so the device root.
	capture raw-files.replugged find /tmp/be-0/dev/disk -name raw
	;;
burner)
	start_host
	install_velarion
	first_menu
	scan_and_choose "QEMU CD-ROM" 16
	node=$(node_of "QEMU CD-ROM")
	generic=$(generic_of "$node")
	capture generic echo "$generic"
	mark wodim
	capture wodim.checkdrive wodim dev="/dev/$generic" -checkdrive
	capture wodim.devices wodim --devices
	# wodim's own exclusive opens may meet a keeper pass: the host sees the
	# drive free again before the test's holder takes it, so that the hold
	# below is a taking of its own, said with its own program's name.
	wait_until "free after wodim" host_sees_drives_free
	hold_exclusively "/dev/$generic"
	exclusive_opens "/dev/$node"
	mark mounted
	mount_disc "/dev/$node"
	passes mounted 3
	capture umount umount /mnt/disc
	;;
block-holders)
	# Programs at the block node while the host reaches the drive through
	# /dev/sgN: one that holds it read-write and exclusively (as growisofs
	# and libburn do to burn), one that only reads it, and libburn itself;
	# then libburn's and growisofs's own look at the drive.
	start_host
	install_velarion
	first_menu
	node=$(node_of "QEMU DVD-ROM")
	hold_exclusively "/dev/$node" block-
	hold_for_reading "/dev/$node"
	hold_with_libburn "/dev/$node"
	mark burners
	capture cdrskin.devices cdrskin --devices
	echo "An image to burn." >/tmp/image
	capture growisofs growisofs -Z "/dev/$node=/tmp/image"
	sleep 2
	;;
held-at-start)
	# The generic node held exclusively already when the host starts: the
	# drive's title comes once the holder lets go, with no Scan.
	node=$(node_of "QEMU DVD-ROM")
	title=$(title_of "$node")
	generic=$(generic_of "$node")
	mkfifo /tmp/release
	exclusive_open hold "/dev/$generic" </tmp/release >/tmp/hold.out 2>&1 &
	holder=$!
	exec 3>/tmp/release
	wait_until held grep -q '^held' /tmp/hold.out
	start_host
	install_velarion
	mark menu
	show_menu first
	close_menu first
	sleep 2
	mark release
	since=$(uptime_now)
	echo >&3
	exec 3>&-
	wait "$holder"
	capture release.seconds seconds_until "$since" menu_has "$title"
	show_menu released
	close_menu released
	keep keep-released
	;;
group-root)
	# The drive's nodes given to root's group, as a system's device rules
	# may leave them.
	user=velarion
	set_nodes root:root 0660
	start_host
	install_velarion
	first_menu
	;;
sr-only)
	# The user may open /dev/srN, not /dev/sgN: every request goes through
	# the block node, and the kernel's open and close commands with it.
	user=velarion
	set_nodes root:cdrom 0660
	node=$(node_of "QEMU DVD-ROM")
	chown root:root "/dev/$(generic_of "$node")"
	chmod 0600 "/dev/$(generic_of "$node")"
	capture generic generic_of "$node"
	start_host
	install_velarion
	first_menu
	exclusive_opens "/dev/$node"
	mark mounted
	mount_disc "/dev/$node"
	passes mounted 3
	ask "tray mounted" "tray mounted"
	capture umount umount /mnt/disc
	keep unmounted
	ask "tray unmounted" "tray unmounted"
	mark eject
	# A press of the button that meets a request in flight is pressed again,
	# as a user would.
	capture eject sh -c 'for i in 1 2 3 4 5; do eject "$1" && echo "opened at try $i" && exit 0; sleep 0.3; done; exit 1' \
		sh "/dev/$node"
	ask "tray ejected" "tray ejected"
	;;
usb-mounted)
	start_host
	install_velarion
	first_menu
	scan_and_choose "QEMU CD-ROM" 16
	node=$(node_of "QEMU CD-ROM")
	mark mounted
	mount_disc "/dev/$node"
	capture node.plugged echo "$node"
	# Pulled out while its disc is mounted: its old node stays taken, so it
	# comes back on another.
	mark unplug
	report "want unplug"
	wait_for_drives 0
	mark plug
	report "want plug"
	wait_for_drives 1
	mark replugged
	capture node.replugged node_of "QEMU CD-ROM"
	passes replugged 3
	umount -l /mnt/disc
	;;
dvd)
	start_host
	install_velarion
	first_menu
	# The host's QEMU puts another disc into the IDE drive.
	mark change
	ask change change
	keep keep-changed
	# A desktop's udev has the kernel poll its drives for their discs; the
	# kernel then takes the drive's UNIT ATTENTION itself, and tells of the
	# change by an event. The first disc goes back in.
	mark poll
	echo 500 >"/sys/block/$(node_of "QEMU DVD-ROM")/events_poll_msecs"
	sleep 2
	mark change-polled
	ask change-polled change-polled
	keep keep-polled 6
	;;
usb-plug-in)
	start_host
	install_velarion
	first_menu
	scan_and_choose "QEMU CD-ROM" 16
	title=$(title_of "$(node_of "QEMU CD-ROM")")
	# The host's QEMU pulls the drive out while the host runs.
	mark unplug
	report "want unplug"
	wait_for_drives 0
	capture unplugged.seconds seconds_until "$(uptime_now)" menu_lacks "$title"
	close_menu unplugged
	# A host that starts without the drive, as at a login before it is
	# plugged in; then the drive comes.
	mark restart
	stop_host
	start_host
	show_menu without
	close_menu without
	mark plug
	report "want plug"
	wait_for_drives 1
	capture plugged.seconds seconds_until "$(uptime_now)" menu_has "$title"
	show_menu plugged
	close_menu plugged
	keep keep-plugged
	;;
access-granted)
	user=velarion
	set_nodes root:root 0600
	start_host
	install_velarion
	first_menu
	title=$(title_of "$(node_of "QEMU DVD-ROM")")
	# The user is given the drive while the host runs, as a login's device
	# access or an administrator would.
	mark access
	since=$(uptime_now)
	set_nodes root:cdrom 0660
	capture access.seconds seconds_until "$since" menu_has "$title"
	show_menu access
	close_menu access
	keep keep-access
	;;
two-drives)
	start_host
	install_velarion
	first_menu
	scan_and_choose "QEMU CD-ROM" 16
	;;
*)
	report "error unknown case '$case_name'"
	finish 1
	;;
esac

mark end
stop_host
capture host.err cat /tmp/host.err
finish 0
