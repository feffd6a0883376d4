#!/bin/bash
# The console host under Wine, checked from outside.
#   console_host_test.sh VANTREL_EXE CASE
set -u
# Wine here would be on the real network unless we are in the test namespace.
"$(dirname "$0")/../../tools/require-netns" || exit 1
exe=$1 case=$2
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

export KIVRA_HOME="$work/Φάκελος"  # a fresh identity in a Greek folder
export KIVRA_SERVER=127.0.0.1:9     # nothing listens there

# Starts a host in the background and waits until its block is printed.
start_host() {  # start_host OUT ERR ARGS...
    local out=$1 err=$2
    shift 2
    wine "$exe" host "$@" >"$out" 2>"$err" &
    pids+=($!)
    for _ in $(seq 1 100); do
        grep -q 'Ctrl+C' "$out" 2>/dev/null && return 0
        sleep 0.2
    done
    fail "no block printed; stdout: $(cat "$out"); stderr: $(cat "$err")"
    return 1
}

case $case in
block)
    start_host "$work/out" "$work/err" -p 0 -w secret12 || exit 1
    mapfile -t lines <"$work/out"
    [ "${lines[0]}" = "Vantrel host σε αναμονή." ] || fail "line 1: ${lines[0]}"
    [[ "${lines[1]}" =~ ^"  ID        : "[0-9]{3}" "[0-9]{3}" "[0-9]{3}$ ]] || fail "line 2: ${lines[1]}"
    # No route out of the test namespace: no local address, the port as given.
    [ "${lines[2]}" = "  Διεύθυνση : ?:0" ] || fail "line 3: ${lines[2]}"
    [ "${lines[3]}" = "  Κωδικός   : secret12" ] || fail "line 4: ${lines[3]}"
    [ "${lines[4]}" = "Δώστε αυτά τα στοιχεία μόνο σε άτομο που εμπιστεύεστε. Ctrl+C για τερματισμό." ] \
        || fail "line 5: ${lines[4]}"
    [ -z "${lines[5]+x}" ] || [ "${lines[5]}" = "" ] || fail "line 6 not empty: ${lines[5]}"
    key=$(cat "$KIVRA_HOME/identity.key" 2>/dev/null)
    [[ "$key" =~ ^[0-9a-f]{64}$ ]] || fail "identity.key: $key"
    [ -s "$work/err" ] && fail "standard error: $(cat "$work/err")"
    # The ID-server client reports that it cannot reach its server.
    for _ in $(seq 1 50); do grep -q 'ID server' "$work/out" && break; sleep 0.2; done
    # The system's text for a refused connection is English under Wine: ours is Greek.
    grep -qxF "Χωρίς σύνδεση με τον ID server 127.0.0.1:9 (connect 127.0.0.1:9: η σύνδεση απορρίφθηκε). Νέα προσπάθεια σε λίγο." \
        "$work/out" || fail "no ID-server line: $(cat "$work/out")"
    ;;
random_code)
    start_host "$work/out" "$work/err" -p 0 || exit 1
    grep -qE '^  Κωδικός   : [0-9]{8}$' "$work/out" || fail "no 8-digit code: $(cat "$work/out")"
    ;;
busy_port)
    port=$((40000 + RANDOM % 20000))
    start_host "$work/out1" "$work/err1" -p "$port" -w secret12 || exit 1
    wine "$exe" host -p "$port" -w secret12 >"$work/out2" 2>"$work/err2"
    rc=$?
    [ "$rc" = 1 ] || fail "second host exit code $rc, expected 1"
    grep -q '^Σφάλμα: ' "$work/err2" || fail "second host stderr: $(cat "$work/err2")"
    [ -s "$work/out2" ] && fail "second host printed: $(cat "$work/out2")"
    ;;
*)
    echo "unknown case $case"; exit 2 ;;
esac
exit $failed
