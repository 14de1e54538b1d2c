#!/usr/bin/env bash
# Installs the package into a fresh Debian root and uses it there as a user would:
#   packaging/test-in-chroot.sh [--keep] build-package/kp7316_1.1.0_amd64.deb
#   packaging/test-in-chroot.sh --prepare     only make the cached base root
# Needs root and the package archive that this machine's apt uses. Each run works in a
# directory of its own, made with mktemp under /var/tmp (about 1.3 GB with the package's
# dependencies), and removes it at the end unless --keep is given; it says where and how
# big it is. The base root (minbase, plus the X server, xauth, man-db and xdotool the
# checks need, but none of the package's dependencies) is kept as a tarball under
# /var/tmp/kp7316-chroot/, with the downloaded packages beside it, so a second run takes a
# minute or less; runs at once share it under a lock. rm -rf /var/tmp/kp7316-chroot
# removes that cache.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
    echo "$0: needs root (debootstrap, chroot and mounts)" >&2
    exit 1
fi
keep=no
if [ "${1:-}" = --keep ]; then
    keep=yes
    shift
fi
case "${1:-}" in
--prepare) deb= ;;
"" | -*)
    echo "usage: $0 [--keep] PACKAGE.deb | --prepare" >&2
    exit 2
    ;;
*)
    deb=$(realpath "$1")
    [ -f "$deb" ] || {
        echo "$0: no file $1" >&2
        exit 2
    }
    ;;
esac

. /etc/os-release
suite=$VERSION_CODENAME
arch=$(dpkg --print-architecture)
cache=/var/tmp/kp7316-chroot
base=$cache/$suite-$arch-base.tar
archives=$cache/archives
base_packages=xvfb,xauth,man-db,xdotool
mkdir -p "$cache" "$archives/partial"
# The cache is shared by runs at once: each takes this lock to make or read it.
exec 9>"$cache/lock"
with_cache() {
    flock 9
    "$@"
    flock -u 9
}

# Every "deb" entry of this machine's apt sources as "URI SUITE COMPONENT...":
# the one-line form (sources.list, *.list) and the deb822 form (*.sources).
apt_entries() {
    local list parts
    eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
    local f
    for f in "$list" "$parts"*.list; do
        [ -f "$f" ] || continue
        # deb [options] URI SUITE COMPONENT...
        sed -E -n 's/^[[:space:]]*deb[[:space:]]+(\[[^]]*\][[:space:]]+)?//p' "$f" | sed 's/#.*//'
    done
    for f in "$parts"*.sources; do
        [ -f "$f" ] || continue
        awk 'function flush() {
                 if (types ~ /(^| )deb( |$)/ && tolower(enabled) != "no")
                     for (u = 1; u <= nu; u++) for (s = 1; s <= ns; s++) print uris[u], suites[s], comps
                 types = ""; enabled = ""; comps = ""; nu = ns = 0
             }
             /^#/ { next }
             /^[[:space:]]*$/ { flush(); next }
             {
                 key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^ +/, "")
                 if (key == "types") types = $0
                 else if (key == "enabled") enabled = $0
                 else if (key == "uris") nu = split($0, uris, " ")
                 else if (key == "suites") ns = split($0, suites, " ")
                 else if (key == "components") comps = $0
             }
             END { flush() }' "$f"
    done
}

# The entries for this release: its main suite, its updates and its security updates.
entries=$(apt_entries | awk -v s="$suite" '$2 == s || $2 == s "-updates" || $2 == s "-security"')
mirror=$(awk -v s="$suite" '$2 == s { print $1; exit }' <<<"$entries")
if [ -z "$mirror" ]; then
    echo "$0: apt's sources name no archive for $suite" >&2
    exit 1
fi

mounts=()
work=
unmount_all() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
    mounts=()
}
# At the end, whatever happened: the mounts go, then the run's directory unless it is kept.
finish() {
    unmount_all
    [ -n "$work" ] && [ -d "$work" ] || return 0
    local size
    size=$(du -sh --one-file-system "$work" 2>/dev/null | cut -f1)
    if [ "$keep" = yes ]; then
        echo "kept: the root in $work/root ($size); remove it with: rm -rf --one-file-system $work"
    elif grep -q " $work/" /proc/mounts; then
        echo "$work ($size) still has mounts below it and is left; remove it after umount" >&2
    else
        rm -rf --one-file-system "$work"
        echo "removed $work ($size)"
    fi
    echo "the cache of the base root and the packages: $cache ($(du -sh "$cache" | cut -f1))"
}
trap finish EXIT
bind() { # bind SOURCE TARGET-in-root
    mkdir -p "$2"
    mount --bind "$1" "$2"
    mounts+=("$2")
}

make_base() {
    [ -f "$base" ] && return 0
    echo "== making the base root ($suite, $arch, minbase) from $mirror"
    local new
    new=$(mktemp -d /var/tmp/kp7316-base.XXXXXX)
    chmod 755 "$new" # mktemp's 0700 would be the root directory's mode for every user in it
    debootstrap --variant=minbase --arch="$arch" --include="$base_packages" --cache-dir="$archives" \
        "$suite" "$new" "$mirror"
    awk '{ print "deb", $0 }' <<<"$entries" >"$new/etc/apt/sources.list"
    chroot "$new" apt-get clean
    tar -C "$new" -cf "$base.new" .
    mv "$base.new" "$base"
    rm -rf --one-file-system "$new"
}
with_cache make_base
[ -n "$deb" ] || {
    echo "base root: $base"
    exit 0
}

work=$(mktemp -d /var/tmp/kp7316-chroot-run.XXXXXX)
chmod 755 "$work" # apt in the root downloads as its user _apt into $work/archives
root=$work/root
echo "== a fresh root in $root"
mkdir -p "$root" "$work/archives/partial"
with_cache tar -C "$root" -xf "$base"
chmod 755 "$root"
# The packages downloaded before, for this run's own copy: two runs never share apt's cache.
with_cache find "$archives" -maxdepth 1 -name '*.deb' -exec cp -al {} "$work/archives/" ';'
mount -t proc proc "$root/proc"
mounts+=("$root/proc")
bind /dev "$root/dev"
bind /dev/pts "$root/dev/pts"
bind "$work/archives" "$root/var/cache/apt/archives"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
# As on a booted system: the lock directory for serial ports, open to everyone.
mkdir -p "$root/run/lock"
chmod 1777 "$root/run/lock"
cp "$deb" "$root/tmp/"
pkg=/tmp/$(basename "$deb")

passed=0
failed=0
check() { # check WHAT COMMAND...: runs it, counts and reports the outcome
    local what=$1
    shift
    if "$@"; then
        echo "PASS: $what"
        passed=$((passed + 1))
    else
        echo "FAIL: $what"
        failed=$((failed + 1))
    fi
}
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
apt_in_root() { in_root DEBIAN_FRONTEND=noninteractive apt-get -y -q "$@"; }
usr_files() { in_root find /usr -xdev -not -type d | sort; }

apt_in_root update >/dev/null
# Once with its dependencies, then removed, so that the file list of /usr
# before the second installation holds the dependencies but not the package.
check "apt-get install ./$(basename "$deb") with its dependencies" apt_in_root install "$pkg"
apt_in_root remove kp7316 >/dev/null
usr_files >"$work/usr-before"
check "installs again" apt_in_root install "$pkg"
in_root dpkg -L kp7316 | sort >"$work/package-files"
echo "-- the package's files:"
while read -r f; do [ -d "$root$f" ] || echo "   $f"; done <"$work/package-files"

# shown PATTERN COMMAND...: runs the command, shows the start of its output
# and finds the extended regular expression PATTERN in it.
shown() {
    local pattern=$1 out
    shift
    out=$("$@" 2>&1) || return 1
    sed -n '1,12s/^/   /p' <<<"$out"
    grep -Eq "$pattern" <<<"$out"
}
version=$(dpkg-deb -f "$deb" Version)
check "kp7316 --version is the package's, $version" shown "^kp7316 $version\$" in_root kp7316 --version
check "kp7316-cli --help" shown "^usage: kp7316-cli" in_root kp7316-cli --help
check "man kp7316-cli" shown "the +KP7316 +illuminance" in_root MANPAGER=cat MANWIDTH=80 man kp7316-cli
check "man kp7316, man kp7316-sim" shown "kp7316-sim" in_root man -w kp7316 kp7316-sim
# Root may write to /usr/bin, but the settings still go to root's configuration directory.
root_without_port() { in_root HOME=/root kp7316-cli read || true; }
check "as root, comm.set is looked for in /root/.config/kp7316, not in /usr/bin" \
    shown "/root/.config/kp7316/comm.set names no port" root_without_port

# The tool as a user who is not root: its settings and the port entry COM3 in
# ~/.config/kp7316/, COM3 a pseudo-terminal served by the simulator.
in_root useradd -m -s /bin/bash tester 2>/dev/null || true
cat >"$root/tmp/as-user.sh" <<'EOF'
set -u
config=$HOME/.config/kp7316
mkdir -p "$config"
# Port 3 and no rate: the window takes 9600, and its save writes "3,9600".
printf '3,0\r\n' >"$config/comm.set"
kp7316-sim --link "$config/COM3" --baud 9600 2>/tmp/sim.err &
sim=$!
for _ in $(seq 100); do [ -e "$config/COM3" ] && break; sleep 0.1; done
pty=$(readlink -f "$config/COM3")
echo "COM3 -> $pty"
tool_pid() { # the running kp7316 of this user
    local p
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/exe" 2>/dev/null)" = /usr/bin/kp7316 ] && { echo "${p#/proc/}"; return; }
    done
}
# start: starts the tool under a virtual X server and waits until it holds the pty.
start() {
    xvfb-run -a -s "-screen 0 1280x1024x24" kp7316 >/tmp/tool.out 2>&1 &
    xvfb=$!
    pid=
    for _ in $(seq 300); do
        pid=$(tool_pid)
        [ -n "$pid" ] && ls -l "/proc/$pid/fd" 2>/dev/null | grep -q -- "-> $pty\$" && return 0
        sleep 0.1
    done
    return 1
}
stop() {
    [ -n "$pid" ] && kill "$pid"
    wait "$xvfb" 2>/dev/null
    pid=
}
status=0
if start; then
    echo "first start: kp7316 (pid $pid) holds COM3:"
    ls -l "/proc/$pid/fd" | grep -- "-> /dev/pts/"
else
    echo "first start: kp7316 did not open COM3"; cat /tmp/tool.out; status=1
fi
# The save: a click on 保存设置 replaces comm.set by a new file with the rate.
saved=no
if [ -n "$pid" ]; then
    display=$(tr '\0' '\n' <"/proc/$pid/environ" | sed -n 's/^DISPLAY=//p')
    auth=$(tr '\0' '\n' <"/proc/$pid/environ" | sed -n 's/^XAUTHORITY=//p')
    window=
    for _ in $(seq 100); do
        window=$(DISPLAY=$display XAUTHORITY=$auth xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1)
        [ -n "$window" ] && break
        sleep 0.1
    done
    if [ -n "$window" ]; then
        # 保存设置 sits at the right of the frame 串口设置: (820, 40) in the window.
        DISPLAY=$display XAUTHORITY=$auth xdotool mousemove --window "$window" 820 40 click 1
        for _ in $(seq 100); do
            [ "$(cat "$config/comm.set")" = $'3,9600\r' ] && { saved=yes; break; }
            sleep 0.1
        done
    fi
fi
echo "save into $config: $saved ($(od -c "$config/comm.set" | head -1))"
[ "$saved" = yes ] || status=1
stop
if start; then
    echo "second start: kp7316 (pid $pid) holds COM3 again"
else
    echo "second start: kp7316 did not open COM3"; cat /tmp/tool.out; status=1
fi
stop
kill "$sim" 2>/dev/null
wait "$sim" 2>/dev/null
echo "files in $config: $(ls "$config" | tr '\n' ' ')"
exit $status
EOF
check "as a user: reads comm.set and opens COM3 from ~/.config/kp7316, saves there, reads it again" \
    chroot --userspec=tester:tester "$root" env -i PATH=/usr/bin:/bin HOME=/home/tester LANG=C.UTF-8 \
    bash /tmp/as-user.sh

apt_in_root remove kp7316 >/dev/null
usr_files >"$work/usr-after"
check "apt-get remove kp7316 leaves /usr as before it was installed" \
    diff "$work/usr-before" "$work/usr-after"

# What this run downloaded, for the next.
unmount_all
with_cache find "$work/archives" -maxdepth 1 -name '*.deb' -exec cp -an {} "$archives/" ';'

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
