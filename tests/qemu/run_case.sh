#!/usr/bin/env bash
# Velarion on a real Linux kernel: boots Debian's kernel in a QEMU guest (under
# KVM where this user may have it, else TCG) with QEMU's own CD/DVD drive
# models behind the kernel's sr and sg drivers, runs the real headless Deskbar
# host and the real Velarion image in it (guest_init.sh), and checks what a
# user sees there (the menu, the host's messages) and what reached each drive
# (QEMU's trace of every command the drive model received). Prints, per drive
# and phase, the commands of each keeper pass.
#
# usage: run_case.sh CASE BINARY_DIR ARTEFACT_DIR
#   CASE: root | cdrom-group | read-only | no-access-then-restart | two-drives |
#         usb-replug | burner | sr-only | usb-mounted | usb-plug-in |
#         access-granted | dvd | block-holders | held-at-start | group-root
# Exits 77 (skipped) only when qemu-system-x86_64 cannot start a TCG guest.
# VELARION_QEMU_ACCEL=tcg runs the guest under TCG where KVM could be had.
set -uo pipefail

case_name=$1
binary_dir=$(cd "$2" && pwd)
artefacts=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/own-processes.sh"
kernel_cache=${VELARION_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velarion/kernel}

fail_setup() {
	echo "FAIL: $*"
	exit 1
}

# --- what the run needs: a missing piece fails the test and names it

for tool in qemu-system-x86_64:qemu-system-x86 cpio:cpio ldd:libc-bin readelf:binutils; do
	command -v "${tool%%:*}" >/dev/null ||
		fail_setup "${tool%%:*} is missing: install the Debian package ${tool#*:} (scripts/install-deps does)"
done
# The guest's whole userland; a dynamically linked one would need its
# libraries in the guest too.
busybox=/bin/busybox
[ -x "$busybox" ] && ! readelf -l "$busybox" | grep -q INTERP ||
	fail_setup "no statically linked $busybox: install the Debian package busybox-static (scripts/install-deps does)"
if command -v genisoimage >/dev/null; then
	make_iso() { genisoimage -quiet -V VELARION -o "$1" "$2"; }
elif command -v xorriso >/dev/null; then
	make_iso() { xorriso -as mkisofs -quiet -V VELARION -o "$1" "$2"; }
else
	fail_setup "genisoimage is missing: install the Debian package genisoimage (scripts/install-deps does)"
fi

kernel_root=$kernel_cache/current
vmlinuz=$(ls "$kernel_root"/boot/vmlinuz-* 2>/dev/null | head -n 1)
[ -n "$vmlinuz" ] || fail_setup "no guest kernel in $kernel_root: scripts/install-deps fetches it"
version=${vmlinuz##*/vmlinuz-}
modules_dir=$kernel_root/lib/modules/$version
[ -d "$modules_dir" ] || modules_dir=$kernel_root/usr/lib/modules/$version
[ -f "$modules_dir/modules.dep" ] ||
	fail_setup "the guest kernel's modules.dep is missing in $modules_dir: scripts/install-deps makes it"

for program in bin/deskbar bin/Velarion lib/libbe.so; do
	[ -e "$binary_dir/$program" ] || fail_setup "$binary_dir/$program is not built"
done

# The kernel booted as it is, uncompressed, through its PVH entry (Xen's ELF
# note PHYS32_ENTRY), which QEMU takes from -kernel: under TCG the
# decompressor took half of the guest's boot. Made once from the Debian image
# (an xz stream after the setup code) beside it, named by the image's size
# and time, where the user may write; else the image itself.
uncompressed_kernel() {
	local vmlinux offset
	vmlinux=$kernel_cache/vmlinux-$version-$(stat -c %s-%Y "$vmlinuz")
	(
		flock 9 2>/dev/null
		[ -s "$vmlinux" ] && exit 0
		offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | head -n 1 | cut -d: -f1)
		[ -n "$offset" ] && tail -c +$((offset + 1)) "$vmlinuz" | xz -dc >"$vmlinux.t" 2>/dev/null
		# xz ends with an error at what follows the stream.
		readelf -n "$vmlinux.t" 2>/dev/null | grep -q '(0x00000012)' && mv "$vmlinux.t" "$vmlinux"
		rm -f "$vmlinux.t"
	) 9>>"$vmlinux.lock" 2>/dev/null
	if [ -s "$vmlinux" ]; then echo "$vmlinux"; else echo "$vmlinuz"; fi
}
guest_kernel=$(uncompressed_kernel)

# Whether QEMU starts a guest (stopped at once) with this accelerator.
accel_starts() {
	echo quit | timeout 60 qemu-system-x86_64 -accel "$1" -M pc -nodefaults -display none -S -monitor stdio 2>&1
}
# Whether the guest kernel, under KVM, gets as far as its first message within
# 10 s (a second or less where KVM works, even on a busy machine). A /dev/kvm
# that QEMU opens may still not run a kernel: nested in some virtual
# machines the kernel's decompressor never ends.
kvm_boots() {
	local log pid i
	log=$(mktemp) || return 1
	qemu-system-x86_64 -accel kvm -M pc -m 256 -nodefaults -display none -no-reboot \
		-kernel "$guest_kernel" -append "console=ttyS0 panic=-1" -serial "file:$log" >/dev/null 2>&1 &
	pid=$!
	for ((i = 0; i < 100; i++)); do
		grep -q 'Linux version' "$log" && break
		kill -0 "$pid" 2>/dev/null || break
		sleep 0.1
	done
	kill_own "$pid"
	wait "$pid" 2>/dev/null
	grep -q 'Linux version' "$log"
	local booted=$?
	rm -f "$log"
	return $booted
}
# KVM where this user may open /dev/kvm and the guest kernel boots with it,
# else TCG; VELARION_QEMU_ACCEL=tcg insists on TCG. What the boot showed is
# kept for this machine's boot, QEMU and kernel (cases started side by side
# ask once). Only a machine on which QEMU cannot run a TCG guest at all skips.
choose_accel() {
	[ "${VELARION_QEMU_ACCEL:-}" != tcg ] && [ -r /dev/kvm ] && [ -w /dev/kvm ] || { echo tcg; return; }
	local known qemu_version
	qemu_version=$(qemu-system-x86_64 --version | awk 'NR == 1 { print $4 }')
	known=$kernel_cache/accel-$(cat /proc/sys/kernel/random/boot_id 2>/dev/null)-$version-$qemu_version
	(
		flock 9 2>/dev/null
		if [ ! -s "$known" ]; then
			if accel_starts kvm >/dev/null && kvm_boots; then echo kvm; else echo tcg; fi >"$known.t" &&
				mv "$known.t" "$known"
		fi
	) 9>>"$known.lock"
	if [ -s "$known" ]; then cat "$known"; elif accel_starts kvm >/dev/null && kvm_boots; then echo kvm; else echo tcg; fi
}
accel=$(choose_accel)

if [ "$accel" = tcg ] && ! probe=$(accel_starts tcg); then
	echo "SKIP: qemu-system-x86_64 cannot start a TCG guest here: $probe"
	exit 77
fi

work=$(mktemp -d)
mkdir -p "$artefacts"
# What the test prints is kept beside the guest's console and the trace.
exec > >(tee "$artefacts/summary.txt") 2>&1
finish() {
	local status=$?
	cp "$work"/console.log "$work"/trace.log "$work"/monitor.log "$artefacts"/ 2>/dev/null
	rm -rf "$work"
	exit "$status"
}
trap finish EXIT

# --- the guest's root: busybox, the modules, the built programs and the
# libraries they load, each at the path it has here, so that the programs
# find one another and their libraries just as in the build tree

root=$work/root
mkdir -p "$root"/{bin,etc/velarion,lib/modules,proc,sys,dev,tmp}
cp "$busybox" "$root/bin/busybox"
cp "$here/guest_init.sh" "$root/init"
chmod 755 "$root/init"

modules=(scsi_common scsi_mod cdrom sr_mod sg libata ata_piix libahci ahci virtio_ring virtio
	virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci virtio_scsi isofs)
declare -A loaded=()
: >"$root/etc/velarion/modules"
# modules.dep names a module's dependencies, the ones to load first last.
add_module() {
	local name=$1 line path dependency i
	line=$(grep -E "(^|/)${name//_/[_-]}\.ko(\.[a-z]+)?:" "$modules_dir/modules.dep")
	if [ -z "$line" ]; then
		grep -qE "(^|/)${name//_/[_-]}\.ko" "$modules_dir/modules.builtin" 2>/dev/null && return 0
		fail_setup "the guest kernel $version has no module $name"
	fi
	path=${line%%:*}
	[ -n "${loaded[$path]:-}" ] && return 0
	local dependencies=(${line#*:})
	for ((i = ${#dependencies[@]} - 1; i >= 0; i--)); do
		dependency=${dependencies[i]##*/}
		add_module "${dependency%%.ko*}"
	done
	case $path in
	*.ko) ;;
	*) fail_setup "module $path is compressed; the guest's insmod takes plain .ko files" ;;
	esac
	loaded[$path]=1
	cp "$modules_dir/$path" "$root/lib/modules/"
	echo "${path##*/}" >>"$root/etc/velarion/modules"
}
# A USB drive: the xHCI controller, and the bulk-only transport behind it.
case $case_name in
usb-replug | usb-mounted | usb-plug-in) modules+=(usb_common usbcore xhci_hcd xhci_pci usb_storage) ;;
esac
for module in "${modules[@]}"; do
	add_module "$module"
done

copy_at_same_path() {
	[ -e "$root$1" ] && return 0
	mkdir -p "$root$(dirname "$1")"
	cp -L "$1" "$root$1"
}
# A program and every library it loads.
copy_with_libraries() {
	local libraries library
	copy_at_same_path "$1"
	libraries=$(ldd "$1") || fail_setup "ldd cannot list what $1 loads"
	while read -r library; do
		copy_at_same_path "$library"
	done < <(printf '%s\n' "$libraries" | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}')
}
for program in "$binary_dir/bin/deskbar" "$binary_dir/bin/Velarion" "$binary_dir/lib/libbe.so"; do
	copy_with_libraries "$program"
done
# What a burner does to a drive, and Debian's burner itself, for the cases
# that share the drive with one.
guest_programs=()
case $case_name in
burner) guest_programs+=(/usr/bin/wodim) ;;
block-holders) guest_programs+=(/usr/bin/xorriso /usr/bin/cdrskin /usr/bin/growisofs) ;;
sr-only) guest_programs+=(/usr/bin/eject) ;;
esac
for program in "${guest_programs[@]}"; do
	[ -x "$program" ] || fail_setup "$program is missing: install the Debian package ${program##*/} (scripts/install-deps does)"
	copy_with_libraries "$program"
done
case $case_name in
burner | sr-only | block-holders | held-at-start)
	cc -static -O2 -o "$root/bin/exclusive_open" "$here/exclusive_open.c" ||
		fail_setup "cannot build the exclusive opener with cc (gcc and libc6-dev, which scripts/install-deps installs)"
	;;
esac
echo "$binary_dir/bin" >"$root/etc/velarion/bin"
(cd "$root" && find . | cpio -o -H newc -R 0:0 --quiet) >"$work/initrd.cpio" || fail_setup "cpio failed"

mkdir -p "$work/disc"
echo "A disc for the drive to spin." >"$work/disc/README.TXT"
make_iso "$work/disc.iso" "$work/disc" || fail_setup "cannot make the disc image"
# A DVD: the same image made larger than any CD (sparse), which is what makes
# QEMU's drive models report a DVD profile; and another one to change to.
if [ "$case_name" = dvd ]; then
	for image in dvd-ide dvd-scsi dvd-other; do
		cp "$work/disc.iso" "$work/$image.iso" && truncate -s 900M "$work/$image.iso" ||
			fail_setup "cannot make the DVD image"
	done
fi

# --- the case's drives

# Each drive: "NAME|how it is attached|QEMU arguments".
case $case_name in
root) drives=("ide-cd|PIIX IDE, with a disc|-drive media=cdrom,if=ide,index=1,file=$work/disc.iso") ;;
cdrom-group) drives=("scsi-cd|virtio-scsi, with a disc|-device virtio-scsi-pci,id=vs -drive if=none,id=cd0,media=cdrom,file=$work/disc.iso -device scsi-cd,bus=vs.0,drive=cd0") ;;
read-only) drives=("ide-cd|AHCI, no disc|-device ahci,id=ahci -drive if=none,id=cd0,media=cdrom -device ide-cd,bus=ahci.0,drive=cd0") ;;
no-access-then-restart) drives=("ide-cd|PIIX IDE, no disc|-drive media=cdrom,if=ide,index=1") ;;
access-granted) drives=("ide-cd|PIIX IDE, no disc, access granted while the host runs|-drive media=cdrom,if=ide,index=1") ;;
usb-replug) drives=("scsi-cd|USB (xHCI, usb-bot), with a disc, unplugged and plugged in again|-blockdev driver=file,filename=$work/disc.iso,node-name=usbdisc,read-only=on -blockdev driver=null-co,node-name=stickdisk,size=1048576 -device qemu-xhci,id=xhci -device usb-bot,id=usbstick,bus=xhci.0,port=1,serial=VLR0001 -device scsi-cd,bus=usbstick.0,drive=usbdisc,id=usbcdrom") ;;
usb-plug-in) drives=("scsi-cd|USB (xHCI, usb-bot), with a disc, pulled out and plugged in while the host runs|-blockdev driver=file,filename=$work/disc.iso,node-name=usbdisc,read-only=on -device qemu-xhci,id=xhci -device usb-bot,id=usbstick,bus=xhci.0,port=1,serial=VLR0001 -device scsi-cd,bus=usbstick.0,drive=usbdisc,id=usbcdrom") ;;
dvd) drives=("ide-cd|PIIX IDE, a DVD-sized image, changed for another|-drive if=none,id=dvd0,media=cdrom,file=$work/dvd-ide.iso -device ide-cd,bus=ide.1,drive=dvd0"
	"scsi-cd|virtio-scsi, a DVD-sized image|-device virtio-scsi-pci,id=vs -drive if=none,id=dvd1,media=cdrom,file=$work/dvd-scsi.iso -device scsi-cd,bus=vs.0,drive=dvd1") ;;
two-drives) drives=("ide-cd|AHCI, with a disc|-device ahci,id=ahci -drive if=none,id=cd0,media=cdrom,file=$work/disc.iso -device ide-cd,bus=ahci.0,drive=cd0"
	"scsi-cd|virtio-scsi, no disc|-device virtio-scsi-pci,id=vs -drive if=none,id=cd1,media=cdrom -device scsi-cd,bus=vs.0,drive=cd1") ;;
burner) drives=("scsi-cd|virtio-scsi, with a disc, shared with a burner|-device virtio-scsi-pci,id=vs -drive if=none,id=cd0,media=cdrom,file=$work/disc.iso -device scsi-cd,bus=vs.0,drive=cd0") ;;
block-holders) drives=("ide-cd|PIIX IDE, with a disc, its block node held by burners and a reader|-drive media=cdrom,if=ide,index=1,file=$work/disc.iso") ;;
held-at-start) drives=("ide-cd|PIIX IDE, with a disc, held by another program as the host starts|-drive media=cdrom,if=ide,index=1,file=$work/disc.iso") ;;
group-root) drives=("ide-cd|PIIX IDE, no disc, its nodes in root's group|-drive media=cdrom,if=ide,index=1") ;;
sr-only) drives=("ide-cd|PIIX IDE, with a disc, its generic node closed to the user|-drive media=cdrom,if=ide,index=1,id=cd0,file=$work/disc.iso") ;;
usb-mounted) drives=("scsi-cd|USB (xHCI, usb-bot), with a disc, pulled out while mounted and plugged in again|-blockdev driver=file,filename=$work/disc.iso,node-name=usbdisc,read-only=on -device qemu-xhci,id=xhci -device usb-bot,id=usbstick,bus=xhci.0,port=1,serial=VLR0001 -device scsi-cd,bus=usbstick.0,drive=usbdisc,id=usbcdrom") ;;
*) fail_setup "unknown case $case_name" ;;
esac

drive_arguments=()
for drive in "${drives[@]}"; do
	read -ra words <<<"${drive##*|}"
	drive_arguments+=("${words[@]}")
done

# What reached the drives, from QEMU's trace $1: one line per command,
# "PHASE<TAB>DRIVE<TAB>SECONDS<TAB>BYTES"; each phase's start into the file $2.
# Also read while the guest runs, up to the trace's last line.
parse_trace() {
	awk '
function hex(value) { sub(/^0x/, "", value); return tolower(value) }
function number(value,   digits, i, result) {
	digits = hex(value)
	for (i = 1; i <= length(digits); i++)
		result = result * 16 + index("0123456789abcdef", substr(digits, i, 1)) - 1
	return result
}
{
	split($1, stamp, "[@:]")
	time = stamp[2]
}
/parallel_ioport_write/ && / addr 0x00 / {
	value = number($NF)
	if (value == 10) {
		if (match(text, /@[^@]*$/)) {
			phase = substr(text, RSTART + 1)
			printf "%s\t%s\n", phase, time >phases
		}
		text = ""
	} else
		text = text sprintf("%c", value)
	next
}
/ide_atapi_cmd_packet/ {
	drive = "ide-cd"
	if (!($3 in ide)) ide[$3] = ++ides
	if (ide[$3] > 1) drive = drive "#" ide[$3]
	bytes = $0
	sub(/.*packet: */, "", bytes)
	sub(/ *$/, "", bytes)
	printf "%s\t%s\t%s\t%s\n", phase == "" ? "boot" : phase, drive, time, bytes
	next
}
# A command the model refused, as a line of its own after the command.
/ide_atapi_cmd_error/ {
	line = $0
	sub(/.*sense=/, "", line)
	split(line, parts, /[ ;]*asc=/)
	printf "%s\t%s\t%s\t! sense %x asc %x\n", phase == "" ? "boot" : phase, "ide-cd", time, number(parts[1]), number(parts[2])
	next
}
/scsi_req_build_sense/ {
	line = $0
	sub(/.*key /, "", line)
	split(line, parts, / *asc */)
	sub(/ .*/, "", parts[2])
	printf "%s\t%s\t%s\t! sense %x asc %x\n", phase == "" ? "boot" : phase, "scsi-cd", time, number(parts[1]), number(parts[2])
	next
}
/scsi_disk_new_request/ {
	line = $0
	sub(/.*data= */, "", line)
	n = split(line, words, " ")
	bytes = ""
	for (i = 1; i <= n; i++) bytes = bytes (i > 1 ? " " : "") hex(words[i])
	printf "%s\t%s\t%s\t%s\n", phase == "" ? "boot" : phase, "scsi-cd", time, bytes
}
' phases="$2" "$1"
}

# The guest asks on the console ("want ..."); the answers go to its second
# serial port, "go WHAT" a line. The USB cases pull the drive out and plug it
# in again through QEMU's monitor, and the sr-only case asks the monitor
# whether the tray is locked, when the guest asks for it.
console=$work/console.log
monitor_arguments=()
helpers=()
mkfifo "$work/answers.in" "$work/answers.out"
# What the guest's port echoes, were it to.
cat "$work/answers.out" >/dev/null &
helpers+=($!)
wait_for_guest() {
	until grep -q "^velarion|want $1" "$console" 2>/dev/null; do
		kill -0 "$qemu_pid" 2>/dev/null || return 1
		sleep 0.2
	done
}
answer() { echo "go $1" >"$work/answers.in"; }

# The keeper's passes that each drive has had in the phase $1, as the checks
# count them: its SET CD SPEED commands, or, for a drive that the kernel sends
# none (read-only), its MODE SENSE of the capabilities page less the one that
# the first pass adds; "none" when nothing reached it in the phase.
passes_of() {
	awk -F'\t' -v phase="$1" -v drive="$2" '
		$1 == phase && $2 == drive { any = 1; if ($4 ~ /^bb /) speeds++; if ($4 ~ /^5a 00 2a/) senses++ }
		END { if (!any) print "none"; else if (speeds) print speeds; else print (senses > 1 ? senses - 1 : 0) }' "$work/live-commands"
}
# Answers each "want passes PHASE N" once every drive has had N passes of the
# keeper in the phase (QEMU's trace shows them as they come), or, for a drive
# that nothing reaches (no access), once 6 s have passed with none. At most
# two minutes each: a check then tells what is missing.
answer_passes() {
	local answered=0 line phase want since drive count ready
	while kill -0 "$qemu_pid" 2>/dev/null; do
		line=$(tr -d '\r' <"$console" 2>/dev/null | grep -a '^velarion|want passes ' | sed -n "$((answered + 1))p")
		if [ -z "$line" ]; then
			sleep 0.2
			continue
		fi
		read -r _ _ phase want <<<"$line"
		since=$SECONDS
		while kill -0 "$qemu_pid" 2>/dev/null && [ $((SECONDS - since)) -lt 120 ]; do
			parse_trace "$work/trace.log" /dev/null >"$work/live-commands"
			ready=1
			for drive in "${drives[@]}"; do
				count=$(passes_of "$phase" "${drive%%|*}")
				if [ "$count" = none ]; then
					[ $((SECONDS - since)) -ge 6 ] || ready=
				elif [ "$count" -lt "$want" ]; then
					ready=
				fi
			done
			[ -n "$ready" ] && break
			sleep 0.3
		done
		answer "$phase"
		answered=$((answered + 1))
	done
}
hotplug() {
	wait_for_guest unplug || return
	echo "device_del usbstick" >"$work/monitor.in"
	if [ "$case_name" = usb-replug ]; then
		# A USB stick comes in meanwhile, and takes the SCSI host number
		# that the drive had.
		wait_for_guest stick || return
		echo "device_add usb-storage,id=otherstick,bus=xhci.0,port=2,drive=stickdisk" >"$work/monitor.in"
	fi
	wait_for_guest plug || return
	{
		echo "device_add usb-bot,id=usbstick,bus=xhci.0,port=1,serial=VLR0001"
		echo "device_add scsi-cd,bus=usbstick.0,drive=usbdisc,id=usbcdrom"
		# A hot-added usb-bot reaches the bus once its drive is in.
		echo "qom-set usbstick attached true"
	} >"$work/monitor.in"
}
# The DVD case puts another disc into the IDE drive the same way.
change_disc() {
	wait_for_guest change || return
	echo "change dvd0 $work/dvd-other.iso" >"$work/monitor.in"
	monitor_done 1 && answer change
	wait_for_guest change-polled || return
	echo "change dvd0 $work/dvd-ide.iso" >"$work/monitor.in"
	monitor_done 2 && answer change-polled
}
# The monitor has answered N commands of the case's own: its prompt follows
# each answer (one more, the first, follows its greeting).
monitor_done() {
	local tries=0
	until [ "$(grep -ao '(qemu)' "$work/monitor.log" 2>/dev/null | wc -l)" -gt "$1" ]; do
		tries=$((tries + 1))
		[ "$tries" -gt 600 ] && return 1
		kill -0 "$qemu_pid" 2>/dev/null || return 1
		sleep 0.1
	done
}
# Each answer of "info block" follows the line "== TRAY NAME" in the log; the
# guest goes on once it is there.
tray_states() {
	local name asked=0
	for name in "$@"; do
		wait_for_guest "tray $name" || return
		echo "== TRAY $name" >>"$work/monitor.log"
		echo "info block" >"$work/monitor.in"
		asked=$((asked + 1))
		monitor_done "$asked" || return
		answer "tray $name"
	done
}
# The drive pulled out, and later plugged in, while the host runs.
plug_in_later() {
	wait_for_guest unplug || return
	echo "device_del usbstick" >"$work/monitor.in"
	wait_for_guest plug || return
	{
		echo "device_add usb-bot,id=usbstick,bus=xhci.0,port=1,serial=VLR0001"
		echo "device_add scsi-cd,bus=usbstick.0,drive=usbdisc,id=usbcdrom"
		echo "qom-set usbstick attached true"
	} >"$work/monitor.in"
}
case $case_name in
usb-replug | usb-mounted | sr-only | usb-plug-in | dvd)
	mkfifo "$work/monitor.in" "$work/monitor.out"
	monitor_arguments=(-chardev "pipe,id=monitor,path=$work/monitor" -mon chardev=monitor,mode=readline)
	cat "$work/monitor.out" >>"$work/monitor.log" &
	helpers+=($!)
	;;
esac

why=
if [ "$accel" = tcg ]; then
	if [ "${VELARION_QEMU_ACCEL:-}" = tcg ]; then
		why=" (VELARION_QEMU_ACCEL=tcg)"
	elif [ ! -e /dev/kvm ]; then
		why=" (there is no /dev/kvm)"
	elif [ ! -r /dev/kvm ] || [ ! -w /dev/kvm ]; then
		why=" (this user may not open /dev/kvm)"
	else
		why=" (a kernel does not boot under this machine's KVM)"
	fi
fi
echo "== $case_name: booting $version ($([ "$guest_kernel" = "$vmlinuz" ] && echo "compressed" || echo "uncompressed, at its PVH entry")) under ${accel^^}$why"
timeout 300 qemu-system-x86_64 -accel "$accel" -M pc -m 1024 -smp 1 -nodefaults -display none -no-reboot \
	-kernel "$guest_kernel" -initrd "$work/initrd.cpio" \
	-append "console=ttyS0 quiet loglevel=3 panic=-1 velarion.case=$case_name velarion.drives=${#drives[@]}" \
	-serial "file:$console" -serial "pipe:$work/answers" "${monitor_arguments[@]}" \
	-chardev null,id=marks -device isa-parallel,chardev=marks \
	"${drive_arguments[@]}" \
	-msg timestamp=on -D "$work/trace.log" \
	-trace enable=ide_atapi_cmd_packet -trace enable=scsi_disk_new_request \
	-trace enable=ide_atapi_cmd_error -trace enable=scsi_req_build_sense \
	-trace enable=parallel_ioport_write &
qemu_pid=$!
answer_passes &
helpers+=($!)
case $case_name in
usb-replug | usb-mounted)
	hotplug &
	helpers+=($!)
	;;
sr-only)
	tray_states mounted unmounted ejected &
	helpers+=($!)
	;;
dvd)
	change_disc &
	helpers+=($!)
	;;
usb-plug-in)
	plug_in_later &
	helpers+=($!)
	;;
esac
wait "$qemu_pid"
qemu_status=$?
kill_own "${helpers[@]}"
[ "$qemu_status" -eq 0 ] || fail_setup "qemu-system-x86_64 ended with status $qemu_status; console: $(tail -n 20 "$work/console.log" 2>/dev/null)"

# --- what the guest reported

tr -d '\r' <"$console" | sed -n 's/^velarion|//p' >"$work/report"
report=$work/report

# The lines of a block the guest captured.
block() {
	awk -v name="$1" '$0 == "begin " name {inside = 1; next} $0 == "end " name {inside = 0} inside' "$report"
}
status_of() {
	sed -n "s/^status $1 //p" "$report"
}

# --- what reached the drives

parse_trace "$work/trace.log" "$work/phases" >"$work/commands"
commands=$work/commands
cp "$work/commands" "$work/phases" "$artefacts/" 2>/dev/null

# The commands that one drive received in the phases named (separated by
# spaces), their bytes one a line.
received() {
	awk -F'\t' -v phases=" $1 " -v drive="$2" 'index(phases, " " $1 " ") && $2 == drive {print $4}' "$commands"
}

name_of_command() {
	case ${1:0:2} in
	00) echo "TEST UNIT READY" ;;
	03) echo "REQUEST SENSE" ;;
	12) echo "INQUIRY ${1:0:17}" ;;
	1e) echo "PREVENT ALLOW ${1:0:14}" ;;
	25) echo "READ CAPACITY" ;;
	28) echo "READ(10)" ;;
	43) echo "READ TOC" ;;
	46) echo "GET CONFIGURATION" ;;
	4a) echo "GET EVENT STATUS (the kernel's)" ;;
	51) echo "READ DISC INFORMATION" ;;
	5a) echo "MODE SENSE ${1:0:8}" ;;
	bb) echo "SET CD SPEED ${1:0:17}" ;;
	b6) echo "SET STREAMING" ;;
	!*) echo "(refused: ${1#! })" ;;
	*) echo "${1:0:17}" ;;
	esac
}

# Per drive and phase, the commands grouped into bursts: the keeper makes
# one pass a second, so a pause of more than 0.4 s starts the next pass.
show_commands() {
	local drive label phase
	for drive in "${drives[@]}"; do
		label=${drive%%|*}
		local how=${drive#*|}
		how=${how%%|*}
		echo
		echo "== $label ($how): commands it received, per phase and pass"
		for phase in $(sed -n 's/^phase //p' "$report"); do
			local total
			total=$(received "$phase" "$label" | grep -vc '^! ')
			echo "$phase: $total commands"
			awk -F'\t' -v phase="$phase" -v drive="$label" '
				$1 == phase && $2 == drive {
					if (last == "" || $3 - last > 0.4) { if (line != "") print line; line = sprintf("  pass %d:", ++passes) }
					else line = line ";"
					line = line " " $4
					last = $3
				}
				END { if (line != "") print line }' "$commands" |
				while IFS= read -r line; do
					local head=${line%%:*} rest=${line#*: } out="" command
					IFS=';' read -ra list <<<"$rest"
					for command in "${list[@]}"; do
						command=${command# }
						out+="${out:+, }$(name_of_command "$command")"
					done
					echo "$head: $out"
				done
		done
	done
	echo
}

# --- the checks

failures=0
check() {
	local description=$1
	shift
	if "$@"; then
		echo "ok: $description"
	else
		echo "FAIL: $description"
		failures=$((failures + 1))
	fi
}

# The factor's read speed on the wire: factor x 177 KB/s, or 0xFFFF.
speed_bytes() {
	if [ "$1" -lt 0 ]; then
		echo "ff ff"
	else
		printf '%02x %02x' $((($1 * 177) >> 8 & 255)) $(($1 * 177 & 255))
	fi
}
set_speed_command() {
	echo "bb 00 $(speed_bytes "$1") ff ff"
}

guest_finished() { grep -qx 'done 0' "$report"; }
block_is() { [ "$(block "$1")" = "$2" ]; }
status_is() { [ "$(status_of "$1")" = "$2" ]; }

# The kernel's identity of the drive model: "vendor model revision".
identity_of() {
	case $1 in
	ide-cd) sed -n 's/^drive sr[0-9]* \(.* DVD-ROM .*\)$/\1/p' "$report" ;;
	scsi-cd) sed -n 's/^drive sr[0-9]* \(.* CD-ROM .*\)$/\1/p' "$report" ;;
	esac
}
node_of() {
	case $1 in
	ide-cd) sed -n 's/^drive \(sr[0-9]*\) .* DVD-ROM .*$/\1/p' "$report" ;;
	scsi-cd) sed -n 's/^drive \(sr[0-9]*\) .* CD-ROM .*$/\1/p' "$report" ;;
	esac
}

# A submenu of the menu listing: its title line and the lines below it.
submenu() {
	awk -v title="$2 >" '$0 == title {inside = 1; print; next} inside && /^  / {print; next} {inside = 0}' \
		<(block "$1")
}
has_submenu() { [ "$(submenu "$1" "$2")" = "$3" ]; }

# Each command of the phase is one of the system's own: SET CD SPEED, SET
# STREAMING, GET CONFIGURATION, MODE SENSE or INQUIRY; none that the kernel
# adds to an open or a close. (On IDE, the kernel's REQUEST SENSE fetches
# the sense of a refused command; it is part of that command.)
own_commands() {
	received "$1" "$2" | awk '/^! / { refused = 1; next } refused && /^03 / { refused = 0; next } { refused = 0; print }'
}
only_own_commands() {
	own_commands "$1" "$2" | grep -q . && ! own_commands "$1" "$2" | grep -qvE '^(bb|b6|46|5a|12) '
}
received_at_least() {
	[ "$(received "$1" "$2" | grep -c "^$3")" -ge "$4" ]
}
received_none() {
	! received "$1" "$2" | grep -q "^$3"
}
# The phase's SET CD SPEED commands all carry this factor.
only_factor() {
	! received "$1" "$2" | grep '^bb ' | grep -qv "^$(set_speed_command "$3")"
}
# The factors lo..hi were each tried, in that order.
scanned_factors() {
	local phase=$1 drive=$2 lo=$3 hi=$4 expected="" f
	for ((f = lo; f <= hi; f++)); do
		expected+="$(set_speed_command "$f")"$'\n'
	done
	received "$phase" "$drive" | grep '^bb ' | cut -c1-17 | awk -v want="$expected" '
		BEGIN { n = split(want, list, "\n") - 1; i = 1 }
		i <= n && $0 == list[i] { i++ }
		END { exit i <= n }'
}
count_of() {
	received "$1" "$2" | grep -c "^$3"
}
# Each SET STREAMING of the phases comes right after a SET CD SPEED with the
# same factor.
streaming_follows_set_speed() {
	own_commands "$1" "$2" | awk '
		/^b6 / { if (previous !~ /^bb /) bad = 1 }
		{ previous = $0 }
		END { exit bad }'
}
# Each SET STREAMING of the phases was refused as an illegal request.
streaming_refused() {
	received "$1" "$2" | awk '
		previous ~ /^b6 / && !/^! sense 5 asc 20/ { bad = 1 }
		{ previous = $0 }
		END { exit bad || previous ~ /^b6 / }'
}
# The block holds a number of seconds no greater than $2.
within_seconds() {
	local value
	value=$(block "$1")
	[ -n "$value" ] && [ "$value" != never ] && awk -v value="$value" -v limit="$2" 'BEGIN { exit !(value <= limit) }'
}
# The seconds from the first command that the drive received in the phase
# (the kernel's own, as it finds the drive) to the first SET CD SPEED with
# the factor, in the phases named; "never" without one.
seconds_to_factor() {
	awk -F'\t' -v first_phase="$1" -v phases=" $2 " -v drive="$3" -v want="$(set_speed_command "$4")" '
		$2 != drive { next }
		$1 == first_phase && start == "" { start = $3 }
		start != "" && index(phases, " " $1 " ") && index($4, want) == 1 { printf "%.2f\n", $3 - start; found = 1; exit }
		END { if (!found) print "never" }' "$commands"
}
# The menu's submenu titled $2 holds nothing but Scan..., and no submenu
# there is titled "Error!".
titled_without_error() {
	has_submenu "$1" "$2" "$2 >"$'\n  -\n  Scan...' && ! block "$1" | grep -qxF "Error! >"
}
host_said_once() {
	[ "$(block host.err | grep -cxF "$1")" -eq 1 ]
}
# Each taking of a drive that the host said was followed by one line saying
# it is free again, and there was at least one.
host_said_free_after_each_taking() {
	local taken freed
	taken=$(block host.err | grep -c 'is held by another program')
	freed=$(block host.err | grep -cxF "deskbar: /dev/$1 is free again")
	[ "$taken" -ge 1 ] && [ "$taken" -eq "$freed" ] &&
		block host.err | grep -E 'is held by another program|is free again' | tail -n 1 | grep -q 'is free again$'
}
# The same for a line matching the extended regular expression.
host_said_once_matching() {
	[ "$(block host.err | grep -cxE "$1")" -eq 1 ]
}
# Each command of the phase is the system's own or one that the kernel sends
# at an open or the last close of /dev/srN (TEST UNIT READY, GET EVENT
# STATUS, PREVENT ALLOW MEDIUM REMOVAL).
only_own_and_open_commands() {
	own_commands "$1" "$2" | grep -q . && ! own_commands "$1" "$2" | grep -qvE '^(bb|b6|46|5a|12|00|4a|1e) '
}
# Seconds from the start of the phase to the first command of the drive in
# it that begins with these bytes; nothing when there is none.
seconds_to_first() {
	local start
	start=$(awk -F'\t' -v phase="$1" '$1 == phase {print $2; exit}' "$work/phases")
	[ -n "$start" ] || return 0
	awk -F'\t' -v phase="$1" -v drive="$2" -v bytes="$3" -v start="$start" '
		$1 == phase && $2 == drive && index($4, bytes) == 1 {printf "%.2f\n", $3 - start; exit}' "$commands"
}
reached_within() {
	local seconds
	seconds=$(seconds_to_first "$2" "$3" "$4")
	[ -n "$seconds" ] && awk -v s="$seconds" -v limit="$1" 'BEGIN {exit !(s <= limit)}'
}
# The tray as QEMU's monitor told it: "locked, tray closed" and the like.
tray_state() {
	awk -v name="$1" '
		/== TRAY / {line = $0; sub(/.*== TRAY /, "", line); inside = (line == name); next}
		inside && /Removable device:/ {sub(/.*Removable device: */, ""); sub(/\r$/, ""); print; exit}' \
		"$work/monitor.log" 2>/dev/null
}
tray_is() { [ "$(tray_state "$1")" = "$2" ]; }

show_commands

menu_tail=$'-\nAbout\n-\nQuit'
check "the guest ran the whole case and powered off" guest_finished
check "Velarion put its item into the Deskbar" block_is items VelarionDeskbarView

for drive in "${drives[@]}"; do
	label=${drive%%|*}
	identity=$(identity_of "$label")
	node=$(node_of "$label")
	[ -n "$identity" ] || {
		check "the kernel found the $label drive" false
		continue
	}
	inquiry="12 00 00 00 24 00"
	all_phases="boot $(sed -n 's/^phase //p' "$report" | tr '\n' ' ')"
	# The kernel asks for the disc itself as it finds the drive, at boot.
	before_change="install menu keep-first"
	case $case_name in
	dvd)
		case $label in
		ide-cd) maximum=4 ;;
		scsi-cd) maximum=50 ;;
		esac
		check "$label with a DVD-sized image: titled by its INQUIRY ($identity)" \
			has_submenu menu.first "$identity" "$identity >"$'\n  -\n  Scan...'
		check "$label: the keeper's passes send only the system's own commands" \
			only_own_commands keep-first "$label"
		check "$label: asked for its disc (GET CONFIGURATION) once, before the disc changes" \
			eval '[ "$(count_of "$before_change" "$label" 46)" -eq 1 ]'
		check "$label: the keeper sends its maximum, factor $maximum, at each pass" \
			received_at_least keep-first "$label" "$(set_speed_command "$maximum")" 2
		# QEMU's drive models report a DVD-ROM profile for an image larger
		# than a CD and refuse SET STREAMING, which they do not know.
		check "$label: as a DVD, it gets SET STREAMING right after SET CD SPEED" \
			eval 'received_at_least "$before_change" "$label" b6 1 && streaming_follows_set_speed "$before_change" "$label"'
		check "$label: which it refuses (ILLEGAL REQUEST, invalid operation code)" \
			streaming_refused "$all_phases" "$label"
		check "$label: and so it is not sent again while the disc stays" \
			eval '[ "$(count_of "$before_change" "$label" b6)" -eq 1 ]'
		if [ "$label" = ide-cd ]; then
			check "$label, another disc: asked for it once more" \
				eval '[ "$(count_of "change keep-changed" "$label" 46)" -eq 1 ]'
			check "$label, another disc: SET STREAMING tried once more, then not again" \
				eval '[ "$(count_of "change keep-changed" "$label" b6)" -eq 1 ] && streaming_follows_set_speed "change keep-changed" "$label"'
			check "$label, another disc: the keeper goes on at each pass" \
				received_at_least keep-changed "$label" "$(set_speed_command "$maximum")" 2
			# The drive's UNIT ATTENTION, or the kernel's event when the
			# kernel took it: the change may be seen both ways, in two passes.
			check "$label, a disc changed while the kernel polls the drive: SET STREAMING tried again" \
				eval 'n=$(count_of "change-polled keep-polled" "$label" b6); [ "$n" -ge 1 ] && [ "$n" -le 2 ] && streaming_follows_set_speed "change-polled keep-polled" "$label"'
			check "$label, and then not again" \
				eval '[ "$(own_commands keep-polled "$label" | grep -E "^(bb|b6) " | tail -n 4 | grep -c "^b6")" -eq 0 ]'
			check "$label, the keeper goes on at each pass while the kernel polls" \
				received_at_least keep-polled "$label" "$(set_speed_command "$maximum")" 3
		else
			check "$label, its disc unchanged: neither asked again nor sent SET STREAMING again" \
				eval '[ "$(count_of "change keep-changed" "$label" 46)" -eq 0 ] && [ "$(count_of "change keep-changed" "$label" b6)" -eq 0 ]'
		fi
		continue
		;;
	*)
		check "$label, a CD or no disc: no SET STREAMING ever reaches it" \
			received_none "$all_phases" "$label" b6
		;;
	esac
	case $case_name in
	held-at-start)
		check "$label held when the host starts: its submenu is titled \"Error!\"" \
			has_submenu menu.first "Error!" $'Error! >\n  -\n  Scan...'
		check "$label let go: its title replaces \"Error!\" within 2 s, with no Scan ($(block release.seconds) s)" \
			within_seconds release.seconds 2
		check "$label let go: titled by its INQUIRY ($identity), and no \"Error!\" is left" \
			titled_without_error menu.released "$identity"
		check "$label let go: the keeper sends its maximum, factor 4, again and again" \
			received_at_least keep-released "$label" "$(set_speed_command 4)" 2
		continue
		;;
	group-root)
		check "$label, its nodes in root's group: its submenu is titled \"Error!\"" \
			has_submenu menu.first "Error!" $'Error! >\n  -\n  Scan...'
		check "$label: no line of the host's log says \"group root\"" \
			eval '! block host.err | grep -q "group root"'
		check "$label: the host says once where the node's group comes from, and the standard fix" \
			host_said_once "deskbar: cannot open /dev/$node: permission denied: its group is root's own, not one for people to join: /dev/$node's owner, group and mode (0660) come from the system's device rules (udev); the standard fix is a rule that gives the node the group cdrom (GROUP=\"cdrom\", MODE=\"0660\"), which you then join, or the login seat's device access (TAG+=\"uaccess\")"
		continue
		;;
	access-granted)
		check "$label without access: its submenu is titled \"Error!\"" \
			has_submenu menu.first "Error!" $'Error! >\n  -\n  Scan...'
		check "$label, access granted while the host runs: its title replaces \"Error!\" within 2 s ($(block access.seconds) s)" \
			within_seconds access.seconds 2
		check "$label after access: titled by its INQUIRY ($identity), and no \"Error!\" is left" \
			titled_without_error menu.access "$identity"
		check "$label after access: the keeper sends its maximum, factor 4, again and again" \
			received_at_least keep-access "$label" "$(set_speed_command 4)" 2
		check "$label after access: each keeper pass sends only the system's own commands" \
			only_own_commands keep-access "$label"
		continue
		;;
	no-access-then-restart)
		check "$label without access: its submenu is titled \"Error!\"" \
			has_submenu menu.first "Error!" $'Error! >\n  -\n  Scan...'
		check "$label without access: no command of the menu or the keeper reaches it" \
			eval '[ -z "$(received "install menu keep-first" "$label")" ]'
		check "$label: the host says once that /dev/$node cannot be opened, and how to mend it" \
			host_said_once "deskbar: cannot open /dev/$node: permission denied: /dev/$node has mode 0600, which keeps out everyone but its owner; no login session's device access (uaccess) is set on it"
		check "$label after access and a restart: the item is back" block_is items.restarted VelarionDeskbarView
		check "$label after access and a restart: the INQUIRY of the menu's build reached it" \
			received_at_least "restart menu-restarted" "$label" "$inquiry" 1
		check "$label after access and a restart: titled by its INQUIRY ($identity)" \
			has_submenu menu.restarted "$identity" "$identity >"$'\n  -\n  Scan...'
		check "$label once it may be reached: never read speed 0 (a failed read kept as its factor)" \
			received_none "access restart menu-restarted keep-restarted" "$label" "$(set_speed_command 0)"
		check "$label after the restart: the keeper sends its maximum, factor 4, again and again" \
			received_at_least keep-restarted "$label" "$(set_speed_command 4)" 2
		check "$label after the restart: each keeper pass sends only the system's own commands" \
			only_own_commands keep-restarted "$label"
		continue
		;;
	esac

	check "$label: its submenu is titled by its INQUIRY ($identity)" \
		has_submenu menu.first "$identity" "$identity >"$'\n  -\n  Scan...'
	# The item builds its menu as it joins the shelf, which may be a moment
	# after the program that added it has ended.
	check "$label: the INQUIRY of the menu's build reached it" \
		received_at_least "install menu" "$label" "$inquiry" 1
	if [ "$case_name" = sr-only ]; then
		check "$label through /dev/srN: the keeper's passes send only the system's own commands and the kernel's open and close commands" \
			only_own_and_open_commands keep-first "$label"
	else
		check "$label: the keeper's passes send only the system's own commands" only_own_commands keep-first "$label"
	fi

	case $label in
	ide-cd) maximum=4 current=4 ;;  # 704 KB/s, and SET CD SPEED changes nothing
	scsi-cd) maximum=50 current=16 ;; # 8800 and 2816 KB/s; SET CD SPEED refused
	esac

	if [ "$case_name" = read-only ]; then
		check "$label read-only: the keeper still reads its speed" \
			received_at_least keep-first "$label" "5a 00 2a" 2
		check "$label read-only: no SET CD SPEED reaches it (the kernel refuses it)" \
			received_none keep-first "$label" "bb"
		check "$label read-only: the host says once why its speed cannot be set" \
			host_said_once "deskbar: /dev/$node is read-only for you, so its speed cannot be set: you are in its group cdrom, but /dev/$node has mode 0640, which lets the group only read it; no login session's device access (uaccess) is set on it"
		continue
	fi

	check "$label: the keeper sends its maximum, factor $maximum, at each pass" \
		received_at_least keep-first "$label" "$(set_speed_command "$maximum")" 2
	check "$label: and no other speed" only_factor keep-first "$label" "$maximum"
	check "$label: the keeper reads its current speed at each pass" \
		received_at_least keep-first "$label" "5a 00 2a" 2

	# Only the case's scanned drive has the later phases.
	grep -qx "phase scan-$node" "$report" || {
		if [ "$case_name" = two-drives ]; then
			check "$label, unscanned: is kept at its maximum while the other drive runs at its choice" \
				received_at_least "keep-$(node_of scsi-cd)" "$label" "$(set_speed_command "$maximum")" 2
			check "$label, unscanned: and at no other speed" only_factor "keep-$(node_of scsi-cd)" "$label" "$maximum"
		fi
		continue
	}
	check "$label: the scan returns" status_is "scan.$node" 0
	check "$label: the scan tries the factors 2 to $maximum in turn" \
		scanned_factors "scan-$node" "$label" 2 "$maximum"
	check "$label: after the scan its submenu lists the one factor it keeps, $current, marked" \
		has_submenu menu.scanned-"$node" "$identity" "$identity >"$'\n  * '"$current"$'\n  -\n  Scan...'
	check "$label: the chosen factor $current is taken" status_is "choose.$node" 0
	check "$label: the keeper sends the chosen factor at each pass" \
		received_at_least "keep-$node" "$label" "$(set_speed_command "$current")" 2
	check "$label: and no other speed" only_factor "keep-$node" "$label" "$current"
	check "$label: the keeper's passes send only the system's own commands, also after a choice" \
		only_own_commands "keep-$node" "$label"

	if [ "$case_name" = usb-replug ]; then
		check "$label pulled out: no descriptor of it is left open, so its SCSI host goes" \
			status_is host-released 0
		check "$label plugged in again: behind another SCSI host ($(block address.plugged) before, $(block address.replugged) now)" \
			eval '[ -n "$(block address.replugged)" ] && [ "$(block address.plugged)" != "$(block address.replugged)" ]'
		check "$label plugged in again: its raw file keeps its name" \
			eval '[ -n "$(block raw-files.plugged)" ] && [ "$(block raw-files.plugged)" = "$(block raw-files.replugged)" ]'
		check "$label plugged in again: titled by its INQUIRY, its factor listed and marked" \
			has_submenu menu.replugged "$identity" "$identity >"$'\n  * '"$current"$'\n  -\n  Scan...'
		check "$label plugged in again: the keeper sends its chosen factor $current at each pass" \
			received_at_least keep-replugged "$label" "$(set_speed_command "$current")" 2
		check "$label plugged in again: and no other speed" only_factor keep-replugged "$label" "$current"
	fi
	if [ "$case_name" = usb-plug-in ]; then
		check "$label pulled out while the host runs: it leaves the menu within 2 s ($(block unplugged.seconds) s)" \
			within_seconds unplugged.seconds 2
		check "$label: a host started without it lists no submenu for it" \
			eval '! block menu.without | grep -qxF "$identity >"'
		check "$label plugged in after the host started: its submenu is in the menu within 2 s ($(block plugged.seconds) s)" \
			within_seconds plugged.seconds 2
		check "$label plugged in: its submenu lists its factor $current, marked" \
			has_submenu menu.plugged "$identity" "$identity >"$'\n  * '"$current"$'\n  -\n  Scan...'
		plugged_factor=$(seconds_to_factor plug "plug keep-plugged" "$label" "$current")
		check "$label plugged in: its stored factor $current reaches it within 2 s of its arrival ($plugged_factor s)" \
			eval '[ "$plugged_factor" != never ] && awk -v value="$plugged_factor" "BEGIN { exit !(value <= 2) }"'
		check "$label plugged in: the keeper sends its factor $current at each pass" \
			received_at_least keep-plugged "$label" "$(set_speed_command "$current")" 2
		check "$label plugged in: and no other speed" only_factor keep-plugged "$label" "$current"
	fi
done

label=${drives[0]%%|*}
node=$(node_of "$label")
generic=$(block generic | head -n 1)
case $case_name in
burner)
	identity=$(identity_of "$label")
	# QEMU's drive is no recorder, which wodim answers with a non-zero
	# status once it has opened and asked the drive.
	check "wodim -checkdrive opens /dev/$generic exclusively and asks the drive while the host runs" \
		eval 'block wodim.checkdrive | grep -q "^Identification : .QEMU CD-ROM" &&
			! block wodim.checkdrive | grep -q "exclusively"'
	check "wodim --devices lists the drive while the host runs" \
		eval 'block wodim.devices | grep -q "(1 found)" &&
			block wodim.devices | grep -q "dev=./dev/$generic.*QEMU CD-ROM"'
	check "a program holds /dev/$generic exclusively, after at most a few busy answers" \
		eval 'block hold | grep -q "^held after" && block hold | grep -qx released'
	check "while it holds it, no SET CD SPEED reaches the drive" received_none hold "$label" bb
	check "the chosen factor 16 reaches the drive within 2 s of the holder's end ($(seconds_to_first release "$label" "$(set_speed_command 16)") s)" \
		reached_within 2 release "$label" "$(set_speed_command 16)"
	check "the host says once that the drive is taken, naming the program" \
		host_said_once "deskbar: /dev/$node is held by another program (exclusive_open, process $(block holder): /dev/$generic is open exclusively), so it is sent nothing until it is free"
	# wodim's own opens may have taken the drive for a pass before the holder.
	check "and, after each taking, once that it is free again" host_said_free_after_each_taking "$node"
	;;
block-holders)
	maximum=$(set_speed_command 4)
	check "a program holds /dev/$node read-write and exclusively, as growisofs and libburn do" \
		eval 'block block-hold | grep -q "^held after" && block block-hold | grep -qx released'
	check "while it holds /dev/$node, with the host on sg, no SET CD SPEED reaches the drive" \
		received_none block-hold "$label" bb
	check "the keeper's factor reaches the drive within 2 s of the holder's close ($(seconds_to_first block-release "$label" "$maximum") s)" \
		reached_within 2 block-release "$label" "$maximum"
	check "the host says once that the drive is taken, naming the program" \
		host_said_once "deskbar: /dev/$node is held by another program (exclusive_open, process $(block block-holder): /dev/$node is open for writing), so it is sent nothing until it is free"
	check "a program that only reads /dev/$node does not stop the keeper" \
		received_at_least reader "$label" "$maximum" 2
	check "xorriso -indev /dev/$node holds the drive and sleeps" status_is xorriso.sleeping 0
	check "while libburn holds it, no SET CD SPEED reaches the drive" \
		received_none xorriso-held "$label" bb
	check "the keeper's factor reaches the drive within 2 s of xorriso's end ($(seconds_to_first xorriso-released "$label" "$maximum") s)" \
		reached_within 2 xorriso-released "$label" "$maximum"
	check "the host says when xorriso takes the drive, naming it" \
		host_said_once_matching "deskbar: /dev/$node is held by another program \\(xorriso, process [0-9]+: /dev/$node is open for writing\\), so it is sent nothing until it is free"
	check "and each time that it is free again" \
		eval '[ "$(block host.err | grep -cxF "deskbar: /dev/$node is free again")" -ge 2 ]'
	check "cdrskin --devices lists the drive while the host runs" \
		eval 'block cdrskin.devices | grep -q "/dev/$node"'
	check "growisofs opens the drive and is not told it is busy" \
		eval 'block growisofs | grep -q . && ! block growisofs | grep -qiE "busy|unable to O_EXCL"'
	;;
sr-only)
	check "the keeper sends the drive's maximum, factor 4, at each pass through /dev/$node" \
		received_at_least keep-first "$label" "$(set_speed_command 4)" 2
	check "the kernel's open and close commands reach it: no generic node is used" \
		received_at_least keep-first "$label" "1e " 2
	check "the host says once that a program holding /dev/$generic cannot be seen, and what opens it" \
		host_said_once "deskbar: /dev/$generic is refused to you, so a program that holds it (a burner) cannot be seen, and /dev/$node is sent its speed even then: /dev/$generic has mode 0600, which keeps out everyone but its owner; no login session's device access (uaccess) is set on it"
	;;
usb-mounted)
	check "the drive comes back on another node ($(block node.plugged) before, $(block node.replugged) now)" \
		eval '[ -n "$(block node.replugged)" ] && [ "$(block node.plugged)" != "$(block node.replugged)" ]'
	check "its chosen factor 16 reaches it within 3 s of its new node ($(seconds_to_first replugged "$label" "$(set_speed_command 16)") s), with no Scan and no restart" \
		reached_within 3 replugged "$label" "$(set_speed_command 16)"
	check "and the keeper sends no other speed" only_factor replugged "$label" 16
	check "the disc stayed mounted while it was away" status_is mount 0
	;;
esac
case $case_name in
burner | sr-only)
	check "a program opening /dev/$node exclusively 20 times a second for 10 s never gets EBUSY ($(block exclusive))" \
		eval 'status_is exclusive 0 && block exclusive | grep -qx "opens 200 busy 0 failed 0"'
	check "the keeper went on meanwhile" received_at_least exclusive "$label" "$(set_speed_command "$([ "$case_name" = burner ] && echo 16 || echo 4)")" 2
	check "a mounted disc: mounted and read" \
		eval 'status_is mount 0 && block read | grep -qx "A disc for the drive to spin."'
	check "a mounted disc keeps getting its speed" \
		received_at_least mounted "$label" "$(set_speed_command "$([ "$case_name" = burner ] && echo 16 || echo 4)")" 2
	;;
esac
if [ "$case_name" = sr-only ]; then
	check "mounted: the kernel locks the tray ($(tray_state mounted))" tray_is mounted "locked, tray closed"
	check "unmounted, with the host running: the tray is not locked ($(tray_state unmounted))" \
		tray_is unmounted "not locked, tray closed"
	check "eject opens the tray ($(block eject))" \
		eval 'status_is eject 0 && tray_is ejected "not locked, tray open"'
fi

check "the menu ends in About and Quit" eval '[ "$(block menu.first | tail -n 4)" = "$menu_tail" ]'

if [ "$failures" -gt 0 ]; then
	echo
	echo "--- the guest's report"
	cat "$report"
	exit 1
fi
