#!/usr/bin/env bash
# The run's own temporary directory, and what the tests leave behind.
#   leftovers.sh start RUN_DIR   before the suite (a CTest fixture's set-up): makes RUN_DIR,
#                                 the TMPDIR of every test, and notes the lock files there are
#   leftovers.sh check RUN_DIR   after it (the fixture's clean-up): fails on a lock file of the
#                                 run's that is new, a process of the run that still lives, or
#                                 a file left in RUN_DIR; then removes RUN_DIR
# A lock file is the run's when it names a path in RUN_DIR, or a pseudo-terminal while one
# of the run's socat pairs had it (RUN_DIR/ptys, written by harness/ptypair.cpp); a
# process is the run's when its environment has KP_TEST_RUN_DIR=RUN_DIR.
set -uo pipefail
mode=${1:-}
run=${2:-}
[ -n "$run" ] && [ "$mode" = start -o "$mode" = check ] || {
    echo "usage: $0 start|check RUN_DIR" >&2
    exit 2
}

lock_files() { # every LCK.. file of the lock directories, one path a line
    local seen=() dir real f
    for dir in /var/lock /run/lock; do
        real=$(readlink -f "$dir") || continue
        [[ " ${seen[*]-} " == *" $real "* ]] && continue
        seen+=("$real")
        for f in "$real"/LCK..*; do [ -e "$f" ] && echo "$f"; done
    done
    return 0
}

if [ "$mode" = start ]; then
    rm -rf "$run" # what an interrupted run left
    mkdir -p "$run"
    # Open to all, as /tmp is: a test may run a child of its own as another user.
    chmod 1777 "$run"
    lock_files >"$run/locks-before"
    : >"$run/ptys"
    chmod 666 "$run/ptys"
    exit 0
fi

[ -d "$run" ] || {
    echo "$run is missing: the set-up did not run" >&2
    exit 1
}
failed=0

# Lock files: Qt names /dev/pts/7 LCK..pts_7 and /a/b/c LCK.._a_b_c. One of a
# pseudo-terminal is the run's when it was made while a pair of the run had it.
prefix="LCK..${run//\//_}_"
ours_while_open() { # ours_while_open LOCKFILE NAME
    local made
    made=$(stat -c %.3Y "$1" | tr -d .) || return 1
    awk -v name="$2" -v made="$made" '
        { for (i = 3; i <= 4; i++) { n = $i; sub(/^\/dev\//, "", n); gsub(/\//, "_", n)
              if ("LCK.." n != name) continue
              if ($1 == "open") from = $2
              if ($1 == "close" && from != "" && made >= from - 50 && made <= $2 + 50) found = 1
              if ($1 == "close") from = "" } }
        END { exit !(found || (from != "" && made >= from - 50)) }' "$run/ptys"
}
while read -r file; do
    grep -qxF "$file" "$run/locks-before" && continue
    name=$(basename "$file")
    if [[ "$name" == "$prefix"* ]] || { [[ "$name" == LCK..pts_* ]] && ours_while_open "$file" "$name"; }; then
        echo "left behind: the lock file $file ($(head -2 "$file" | tr '\n' ' '))" >&2
        failed=1
    fi
done < <(lock_files)

# Processes: anything still running with the run's environment.
for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$pid" = $$ ] && continue
    if grep -qzxF "KP_TEST_RUN_DIR=$run" "$dir/environ" 2>/dev/null; then
        echo "left behind: process $pid: $(tr '\0' ' ' <"$dir/cmdline" 2>/dev/null)" >&2
        kill -TERM "$pid" 2>/dev/null
        failed=1
    fi
done

# Files: nothing but this script's own two.
while read -r left; do
    echo "left behind: $left" >&2
    failed=1
done < <(find "$run" -mindepth 1 -maxdepth 1 ! -name locks-before ! -name ptys)

rm -rf "$run"
if [ "$failed" -eq 0 ]; then
    echo "the tests left no lock file, process or temporary file behind"
fi
exit "$failed"
