# Sourced by shell tests that run programs as another user, who may not reach
# the build or the sources: a clone in a private folder (root's home is 0700)
# keeps both out of that user's reach. The tests run copies instead.

# stage_build DEST PROGRAM...: copies of the build's programs in DEST/bin and
# of the shared libraries beside them (their ../lib/*.so) in DEST/lib, the
# layout the build's relative run paths expect; readable and runnable by
# everyone. DEST's parents must let that user through.
stage_build() {
	local dest=$1 program library
	shift
	mkdir -p "$dest/bin" "$dest/lib" || return 1
	for program in "$@"; do
		cp "$program" "$dest/bin/" || return 1
		for library in "$(dirname "$program")"/../lib/*.so; do
			[ -f "$library" ] || continue
			[ -e "$dest/lib/$(basename "$library")" ] || cp "$library" "$dest/lib/" || return 1
		done
	done
	chmod -R a+rX "$dest"
}

# stage_files DEST FILE...: copies of source files (scripts, suppressions)
# in DEST, readable by everyone.
stage_files() {
	local dest=$1
	shift
	mkdir -p "$dest" && cp "$@" "$dest/" && chmod -R a+rX "$dest"
}
