#!/usr/bin/env bash
# Mail storm benchmark: the real program watches N hosts (1,000 by default) that all go down
# at once and then all come back, and mails each down and each up event to a group of two
# recipients through a real mail server on loopback: 2N mails. For every mode it prints the
# mails the server accepted (each host's down and up mail once), mails per second and the
# time per mail (over each half's span, from its first event to its last mail accepted), the
# largest delay of a mail after its own host's event, the program's CPU (utime + stime) from
# taking the hosts down to the last mail, and the deepest the program's mail queue got (mails
# it logged as queued, less those accepted). Times are when the lines reached the program's
# log and exim's (the mails relayed by Dovecot too), read every 20 ms.
#
#   bench/mail_storm.sh [--program PATH] [--modes "MODE ..."] [--hosts N] [--phase-timeout S]
#
# Modes (all by default, in this order):
#   exim-tls-testca   Debian's exim4, STARTTLS and a login; the program trusts the test CA alone
#   exim-tls-system   the same, trusting the whole system store as users have it
#                     (SSL_CERT_FILE = /etc/ssl/certs/ca-certificates.crt plus the test CA)
#   exim-plain        exim4 without TLS, no login (system store as above)
#   dovecot-tls       Dovecot's submission server, STARTTLS and a login, relaying to exim
#                     (system store as above)
# --program: the velmora binary to run (default: a Release build of this tree in
# $BUILD_DIR, default build/bench-release, built first). The stored setup is always written
# by this tree's bench/make_setup. --phase-timeout bounds each half of the storm (default
# 600 s): a half that runs out is reported with the mails accepted by then.
#
# Needs root (raw ICMP sockets, a network namespace, the mail servers). The hosts are
# addresses in 198.19.0.0/16 inside a network namespace made for the run, reached through
# a veth pair whose root end has an address in 198.51.100.0/24; the kernel there answers the
# echo requests. Taking the namespace's end of the pair down makes every host go down.
# Before anything, unreachable routes for 198.18.0.0/15, 198.51.100.0/24 and 2001:db8::/32 in
# the root namespace keep any packet to them off the default route. The program, the
# servers, the namespace, the routes and the temporary folder are removed on every exit.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$top/build/bench-release}
program=
modes="exim-tls-testca exim-tls-system exim-plain dovecot-tls"
hosts=1000
phase_timeout=600
while [ $# -gt 0 ]; do
    case $1 in
    --program) program=$2 ;;
    --modes) modes=$2 ;;
    --hosts) hosts=$2 ;;
    --phase-timeout) phase_timeout=$2 ;;
    *) echo "mail_storm: unknown option $1" >&2 && exit 2 ;;
    esac
    shift 2
done
if [ "$(id -u)" -ne 0 ]; then
    echo "mail_storm needs root: raw ICMP sockets, a network namespace, the mail servers" >&2
    exit 1
fi
if [ "$hosts" -lt 1 ] || [ "$hosts" -gt 1000 ]; then
    echo "mail_storm: --hosts is 1 to 1000" >&2
    exit 2
fi

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF
fi
targets=(make_setup)
[ -z "$program" ] && targets+=(velmora)
cmake --build "$build" --parallel 6 --target "${targets[@]}" >/dev/null
program=${program:-$build/velmora}

# Everything made here is named after this run, and undone by cleanup.
id=$$
work=$(mktemp -d "/tmp/mail_storm.$id.XXXXXX")
chmod 755 "$work" # Dovecot's login process reads its users file as the dovecot user
ns=mstorm$id
veth_root=msr$id
veth_ns=msn$id
net=198.51.100.$((id % 64 * 4))   # this run's /30 between the two ends
hosts_net=198.19.$((id % 64 * 4)) # the first of this run's /22 of hosts
metric=$((4000 + id % 1000))
routes=()
pids=()

# Ends the processes this run started, each by its id: SIGTERM, then SIGKILL after 5 s.
stop_all() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null && sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
    done
    pids=()
}
cleanup() {
    stop_all
    ip netns del "$ns" 2>/dev/null || true
    ip link del "$veth_root" 2>/dev/null || true
    for route in "${routes[@]}"; do
        ip route del $route 2>/dev/null || true
    done
    routes=()
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# No packet to the test ranges may follow the default route off the machine.
for prefix in 198.18.0.0/15 198.51.100.0/24 2001:db8::/32; do
    ip route add unreachable "$prefix" metric "$metric"
    routes+=("unreachable $prefix metric $metric")
done

# The hosts: N addresses on the namespace's loopback device, behind the veth pair.
ip netns add "$ns"
ip link add "$veth_root" type veth peer name "$veth_ns" netns "$ns"
ip addr add "${net%.*}.$((${net##*.} + 1))/30" dev "$veth_root"
ip link set "$veth_root" up
gateway="${net%.*}.$((${net##*.} + 2))"
{
    echo "link set lo up"
    echo "addr add $gateway/30 dev $veth_ns"
    echo "link set $veth_ns up"
    for ((i = 1; i <= hosts; i++)); do
        echo "addr add ${hosts_net%.*}.$((${hosts_net##*.} + i / 256)).$((i % 256))/32 dev lo"
    done
} | ip -n "$ns" -batch -
ip route add "$hosts_net.0/22" via "$gateway" dev "$veth_root"

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_listening() { # port
    for _ in $(seq 900); do
        [ -n "$(ss -Hltn "sport = :$1")" ] && return 0
        sleep 0.1
    done
    echo "mail_storm: no server listens on port $1" >&2
    return 1
}
# Starts tests/mail/tls_mail_server.sh in the background: dir kind port mode.
start_server() {
    "$top/tests/mail/tls_mail_server.sh" "$1" "$2" 127.0.0.1 "$3" "$4" >"$1/$2.out" 2>&1 &
    pids+=($!)
    wait_listening "$3" || exit 1
}
echo_replies() { # the namespace's echo replies so far
    ip netns exec "$ns" awk '/^Icmp:/ { if (n++) print $col; else for (i = 1; i <= NF; i++)
        if ($i == "OutEchoReps") col = i }' /proc/net/snmp
}
cpu_ticks() { # utime + stime of a process, in clock ticks
    local stat fields
    stat=$(cat "/proc/$1/stat")
    read -ra fields <<<"${stat##*) }"
    echo $((fields[11] + fields[12]))
}
# Prefixes each line the program writes to its log with the time it appeared (20 ms steps).
stamp_log() { # log output
    local line part=
    exec 3<"$1"
    while :; do
        if IFS= read -r line <&3; then
            line=$part$line
            part=
            printf '%s %s\n' "$EPOCHREALTIME" "${line%$'\r'}"
        else
            part+=$line
            sleep 0.02
        fi
    done >"$2"
}
accepted() { # stamped mainlog: the mails exim accepted so far
    grep -c ' <= ' "$1" || true
}
# Waits until exim accepted `count` mails in all, tracking the program's queue depth.
wait_mails() { # count
    local deadline=$((SECONDS + phase_timeout)) got queued
    while [ $SECONDS -lt $deadline ]; do
        got=$(accepted "$dir/stamped-mainlog")
        queued=$(($(grep -c '^[0-9.]* MAIL: OK ' "$dir/stamped.log" || true) - got))
        [ "$queued" -gt "$depth" ] && depth=$queued
        [ "$got" -ge "$1" ] && return 0
        sleep 0.2
    done
    echo "mail_storm: $mode: ran out after ${phase_timeout}s with $got of $1 mails" >&2
}

bundle=$work/system-and-test-ca.pem
rows=()
for mode in $modes; do
    dir=$work/$mode
    mkdir -p "$dir/home/config" "$dir/home/runtime"
    chmod 700 "$dir/home/runtime"
    "$top/tests/mail/tls_mail_server.sh" "$dir" certs 127.0.0.1 0 -
    cat /etc/ssl/certs/ca-certificates.crt "$dir/ca.pem" >"$bundle"
    port=$(free_port)
    login=(--user velmora --pass "s3cret pass")
    trust=$bundle
    mainlog=$dir/starttls-mainlog
    case $mode in
    exim-tls-testca | exim-tls-system)
        start_server "$dir" exim "$port" starttls
        [ "$mode" = exim-tls-testca ] && trust=$dir/ca.pem
        ;;
    exim-plain | dovecot-tls)
        mainlog=$dir/notls-mainlog
        if [ "$mode" = exim-plain ]; then
            start_server "$dir" exim "$port" notls
            login=()
        else
            relay=$(free_port)
            start_server "$dir" exim "$relay" notls
            start_server "$dir" dovecot "$port" "$relay"
        fi
        ;;
    *) echo "mail_storm: unknown mode $mode" >&2 && exit 2 ;;
    esac

    log=$dir/velmora.log
    : >"$log"
    XDG_CONFIG_HOME=$dir/home/config "$build/bench/make_setup" --hosts "$hosts" \
        --base "$hosts_net.1" --interval 1000 --timeout 500 --lost-count 2 --log "$log" \
        --smtp-server 127.0.0.1 --smtp-port "$port" --from monitor@example.test \
        --to ops@example.test --to night@example.test "${login[@]}" >/dev/null
    # When each line reached the program's log and exim's (what exim accepted, when).
    stamp_log "$log" "$dir/stamped.log" &
    pids+=($!)
    stamp_log "$mainlog" "$dir/stamped-mainlog" &
    pids+=($!)
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen HOME="$dir/home" \
        XDG_CONFIG_HOME="$dir/home/config" XDG_RUNTIME_DIR="$dir/home/runtime" \
        SSL_CERT_FILE="$trust" "$program" >"$dir/velmora.out" 2>&1 &
    velmora=$!
    pids+=($velmora)

    # Every host answered a few times: all are up, and no mail has gone out.
    base_replies=$(echo_replies)
    deadline=$((SECONDS + 60))
    while [ $(($(echo_replies) - base_replies)) -lt $((3 * hosts)) ]; do
        [ $SECONDS -lt $deadline ] && kill -0 $velmora || {
            echo "mail_storm: the hosts do not answer the program" >&2 && exit 1
        }
        sleep 0.2
    done

    depth=0
    cpu0=$(cpu_ticks $velmora)
    ip -n "$ns" link set "$veth_ns" down
    wait_mails "$hosts"
    up_at=$EPOCHREALTIME
    ip -n "$ns" link set "$veth_ns" up
    wait_mails "$((2 * hosts))"
    cpu1=$(cpu_ticks $velmora)
    failed=$(grep -c ' MAIL: FAILED ' "$dir/stamped.log" || true)
    [ "$failed" -eq 0 ] || echo "mail_storm: $mode: $failed mails failed, the first:" \
        "$(grep -m1 ' MAIL: FAILED ' "$dir/stamped.log")" >&2

    row=$(python3 - "$mode" "$dir" "$up_at" "$hosts" \
        "$(((cpu1 - cpu0) * 100 / $(getconf CLK_TCK)))" "$depth" "$failed" <<'EOF'
import glob, os, re, sys
mode, dir, up_at, hosts, cpu, depth, failed = sys.argv[1:]
up_at, hosts = float(up_at), int(hosts)
events = {}  # (address, kind) -> when the program logged the event
for line in open(dir + "/stamped.log"):
    m = re.match(r"(\S+) EVENT: .*?\s(\d+\.\d+\.\d+\.\d+)\s", line)
    if m:
        when = float(m.group(1))
        events.setdefault((m.group(2), "down" if when < up_at else "up"), when)
subjects = {}  # exim's message id -> (address, kind), from the queued messages' headers
for path in glob.glob(dir + "/spool-*/input/**/*-H", recursive=True):
    m = re.search(r"^\d{3}. Subject: the host of (\S+) is (down|up)$", open(path).read(), re.M)
    if m:
        subjects[os.path.basename(path)[:-2]] = (m.group(1), m.group(2))
mails = {}  # (address, kind) -> when each mail of it was accepted
for line in open(dir + "/stamped-mainlog"):
    m = re.match(r"(\S+) \S+ \S+ (\S+) <= ", line)
    if m:
        mails.setdefault(subjects.get(m.group(2), ("?", "?")), []).append(float(m.group(1)))
once = sum(1 for key, t in mails.items() if len(t) == 1 and key[0] != "?")
spans, delays = [], []
for kind in ("down", "up"):
    first = min((t for (a, k), t in events.items() if k == kind), default=None)
    last = max((t[-1] for (a, k), t in mails.items() if k == kind), default=None)
    if first is not None and last is not None:
        spans.append(last - first)
    delays += [t[-1] - events[key] for key, t in mails.items() if key[1] == kind and key in events]
accepted = sum(len(t) for t in mails.values())
rate = accepted / sum(spans) if spans and sum(spans) > 0 else 0
print(f"| {mode} | {accepted} of {2 * hosts} ({once} once) | {rate:.1f} | "
      f"{1000 / rate if rate else 0:.0f} ms | {max(delays, default=0):.1f} s "
      f"(down {spans[0] if spans else 0:.1f}, up {spans[1] if len(spans) > 1 else 0:.1f}) | "
      f"{int(cpu) / 100:.2f} s | {depth} | {failed} |")
EOF
    )
    echo "$row"
    rows+=("$row")
    stop_all
done

echo
echo "mail storm: $hosts hosts down then up, 2 recipients, program $program"
echo "| mode | mails accepted | mails/s | per mail | last mail after its event (half spans) | program CPU | deepest queue | failed |"
echo "|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
