#!/usr/bin/env bash
# False loss of the real program as an ordinary user sees it, with the kernel's default
# receive buffer limit. Writes a stored setup of N loopback hosts (bench/make_setup), runs the
# program as uid 65534 with only the raw-socket capability on its file, on the offscreen
# platform, with net.core.rmem_max at Debian's default 212992 (put back on every exit), for T
# seconds; then ends it with SIGTERM, the orderly exit. It runs in a network namespace of its
# own, so no other program's echo replies (every raw socket sees them all) reach its sockets.
#
#   bench/user_loss.sh [--hosts N] [--base 127.0.0.1|::1] [--seconds T] [--interval MS]
#                      [--timeout MS] [--program PATH] [--make-setup PATH]
#
# Defaults: 5,000 hosts from 127.0.0.1 every 1,000 ms for 150 s; the program and make_setup of
# build/release (PROGRAM=/usr/bin/velmora measures the installed package). Needs root (setcap,
# setpriv, sysctl, ip netns). Sends to 127.0.0.0/16 and ::1 of its own namespace only.
#
# Prints the kernel's drops on the program's raw sockets (/proc/net/raw and raw6), and for
# IPv4 hosts the false loss: the mean of the hosts' loss rates in the last whole block of the
# log's per-minute SUMMARY lines (each host's rate is its lost replies over its requests so
# far; a request still in flight is not counted lost). IPv6 hosts get no SUMMARY line: on
# loopback every reply the kernel delivers is answered, so their lost replies are the drops.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
hosts=5000
base=127.0.0.1
seconds=150
interval=1000
timeout=2000
program=${PROGRAM:-$top/build/release/velmora}
make_setup=$top/build/release/bench/make_setup
while [ $# -gt 0 ]; do
    case $1 in
    --hosts) hosts=$2 ;;
    --base) base=$2 ;;
    --seconds) seconds=$2 ;;
    --interval) interval=$2 ;;
    --timeout) timeout=$2 ;;
    --program) program=$2 ;;
    --make-setup) make_setup=$2 ;;
    *) echo "user_loss: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done
if [ "$(id -u)" -ne 0 ]; then
    echo "user_loss needs root: it sets the program's capability and rmem_max" >&2
    exit 1
fi

user=65534
work=$(mktemp -d "/tmp/user-loss-$$-XXXXXX")
netns=user-loss-$$
old_rmem=$(sysctl -n net.core.rmem_max)
pid=""
cleanup() {
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    sysctl -q -w net.core.rmem_max="$old_rmem"
    ip netns delete "$netns" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# The program runs from a copy the user can reach, with the capability the package gives.
chmod 755 "$work"
install -m 755 "$program" "$work/velmora"
setcap cap_net_raw+ep "$work/velmora"
home=$work/home
install -d -m 700 -o $user -g $user "$home" "$home/.config" "$home/run"
ip netns add "$netns"
ip -n "$netns" link set lo up
# Each program of the chain executes the next, so the program keeps the first one's id.
as_user=(ip netns exec "$netns" setpriv --reuid=$user --regid=$user --clear-groups
    env -i HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run"
    PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen)
install -m 755 "$make_setup" "$work/make_setup"
log=$home/velmora.log
"${as_user[@]}" "$work/make_setup" --hosts "$hosts" --base "$base" --interval "$interval" \
    --timeout "$timeout" --log "$log" >/dev/null

sysctl -q -w net.core.rmem_max=212992
"${as_user[@]}" "$work/velmora" >"$work/out.txt" 2>&1 &
pid=$!
sleep "$seconds" &
wait $!

# The drops of the program's own sockets, found by their inodes.
inodes=$(find "/proc/$pid/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null | tr -dc '0-9\n')
drops() {
    awk -v list="$inodes" 'BEGIN { n = split(list, a, "\n"); for (i = 1; i <= n; i++) own[a[i]] = 1 }
        NR > 1 && ($(NF - 3) in own) { sum += $NF } END { print sum + 0 }' "$1"
}
drops4=$(drops "/proc/$pid/net/raw")
drops6=$(drops "/proc/$pid/net/raw6")
kill -TERM "$pid"
wait "$pid" || true
pid=""
sysctl -q -w net.core.rmem_max="$old_rmem"

echo "hosts $hosts from $base every $interval ms for $seconds s, rmem_max 212992, uid $user"
echo "kernel drops: IPv4 socket $drops4, IPv6 socket $drops6 ($(echo "$inodes" | grep -c .) sockets)"
if [ "${base#*:}" = "$base" ]; then
    awk -v hosts="$hosts" '
        /^TIME:/ { if (n == hosts) { done = sum; blocks++ } n = 0; sum = 0; next }
        /^SUMMARY:/ { rate = $NF; sub(/%$/, "", rate); sum += rate; n++ }
        END {
            if (n == hosts) { done = sum; blocks++ }
            if (blocks == 0) { print "no whole SUMMARY block in the log"; exit 1 }
            printf "false loss %.5f%% (mean of %d hosts'"'"' loss rates, last of %d minute blocks)\n",
                done / hosts, hosts, blocks
        }' "$log"
fi
