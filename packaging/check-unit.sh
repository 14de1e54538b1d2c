#!/bin/bash
# check-unit.sh UNIT PROGRAM: systemd-analyze verify of the unit with its
# ExecStart on PROGRAM (the unit names the installed /usr/bin/kp7316-cli);
# its manual page is not looked up, as it is not installed.
# Exit 77 (skipped) where systemd-analyze is not installed.
set -euo pipefail
unit=$1 program=$2
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed: skipped"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sed "s#^ExecStart=/usr/bin/kp7316-cli #ExecStart=$program #" "$unit" >"$dir/kp7316-serve@check.service"
grep -q "^ExecStart=$program " "$dir/kp7316-serve@check.service"
# Any word from verify is a fault of the unit.
out=$(SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no "$dir/kp7316-serve@check.service" 2>&1) || true
if [ -n "$out" ]; then
    echo "$out"
    exit 1
fi
echo "systemd-analyze verify: no word"
