# Sourced by shell tests and benchmarks that start programs in the background.

# kill_own [-SIGNAL] PID...: signals each PID that is still a child of this
# shell, and nothing else. A child that has ended was reaped by bash, and on a
# busy machine its number soon belongs to another program (process numbers
# come round within minutes): signalling it blindly ends, say, another
# test's X server.
kill_own() {
	local signal=-TERM pid parent
	if [[ ${1:-} == -* ]]; then
		signal=$1
		shift
	fi
	for pid in "$@"; do
		[ -n "$pid" ] || continue
		parent=$(ps -o ppid= -p "$pid" 2>/dev/null) || continue
		parent=${parent// /}
		[ "$parent" = "$$" ] || [ "$parent" = "$BASHPID" ] || continue
		kill "$signal" "$pid" 2>/dev/null
	done
	return 0
}
