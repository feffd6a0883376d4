#!/bin/bash
# The test tooling, checked from outside: tools/in-netns (exit code, what is
# inside, nothing left behind after a signal) and the guards that keep Wine
# and the end-to-end scripts off the real network.
#   netns_test.sh CASE
# Runs inside tools/in-netns itself (like every test); the cases make
# namespaces of their own below it.
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
case=$1
work=$(mktemp -d)
launched=
cleanup() {
    if [ -n "$launched" ]; then kill -KILL -- "-$launched" 2>/dev/null; wait "$launched" 2>/dev/null; fi
    rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# wait_for SECONDS COMMAND...: polls until COMMAND succeeds, at most SECONDS.
wait_for() {
    local tries=$(($1 * 5))
    shift
    for _ in $(seq 1 "$tries"); do "$@" && return 0; sleep 0.2; done
    return 1
}

# Processes whose PID namespace is NS (as /proc/PID/ns/pid reads).
in_namespace() {  # in_namespace NS
    local p n
    for p in /proc/[0-9]*; do
        n=$(readlink "$p/ns/pid" 2>/dev/null) || continue
        [ "$n" = "$1" ] && echo "${p#/proc/} $(tr '\0' ' ' <"$p/cmdline" 2>/dev/null)"
    done
}

# A network namespace that is not only loopback, as the real network is not:
# a veth pair whose other end lies in another namespace (a pair with both
# ends inside, a test's own LAN, leads nowhere and is allowed).
with_interface() {  # with_interface COMMAND...
    unshare --net bash -c '
        unshare --net sleep 60 & peer=$!
        sleep 0.2
        ip link add probe0 type veth peer name probe1 netns "$peer" || { kill "$peer"; exit 1; }
        "$@"; rc=$?
        kill "$peer"
        exit "$rc"' guard "$@"
}
only_loopback() {  # only_loopback COMMAND...
    unshare --net "$@"
}

# A stand-in for wine that only leaves a mark, so a guard that fails to refuse
# shows without Wine ever running.
mkdir -p "$work/bin"
cat >"$work/bin/wine" <<EOF
#!/bin/sh
echo "\$@" >>"$work/wine-ran"
EOF
chmod +x "$work/bin/wine"

case $case in
exit_code)
    for want in 0 7 1; do
        "$top/tools/in-netns" sh -c "exit $want" </dev/null >/dev/null 2>&1
        rc=$?
        [ "$rc" = "$want" ] || fail "exit $want came back as $rc"
    done
    ;;
inside)
    touch "$work/outside-mark"
    out=$("$top/tools/in-netns" bash -c '
        echo "links=$(ip -o link show | awk -F": " "{print \$2}" | tr "\n" " ")"
        echo "lo=$(ip -o link show lo | grep -c "UP")"
        echo "guard=$('"$top"'/tools/require-netns echo yes)"
        [ -e '"$work"'/outside-mark ] && echo "tmp=shared" || echo "tmp=private"
        echo "display=$DISPLAY prefix=$WINEPREFIX"
        xdpyinfo >/dev/null 2>&1 && echo "x=up"
        echo "wine=$(wine cmd /c echo ok 2>/dev/null | tr -d "\r")"
        echo "stdin=$(cat)"
    ' <<<"given" 2>&1)
    for want in "links=lo " "lo=1" "guard=yes" "tmp=private" "x=up" "wine=ok" "stdin=given"; do
        grep -qxF -- "$want" <<<"$out" || fail "inside the namespace: no line «$want» in: $out"
    done
    grep -q '^display=:[0-9]* prefix=/tmp/' <<<"$out" || fail "display or prefix: $out"
    ;;
signal_*)
    # How the run ends: a signal to in-netns itself, to its whole process
    # group (Ctrl+C, a closed terminal), or through timeout(1).
    how=${case#signal_}
    runner=()
    [ "$how" = timeout ] && runner=(timeout 600)
    # A session of its own, and Ctrl+C not ignored, as in a terminal (bash
    # makes its background commands ignore SIGINT).
    python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execvp(sys.argv[1], sys.argv[1:])' "${runner[@]}" "$top/tools/in-netns" bash -c 'wine cmd /c echo ready; exec sleep 600' \
        </dev/null >"$work/out" 2>&1 &
    launched=$!
    wait_for 180 grep -q ready "$work/out" || { fail "the command did not start: $(cat "$work/out")"; exit 1; }
    inner=$(pgrep -n -s "$launched" -f -- '--netns-inner')
    [ -n "$inner" ] || { fail "no namespace process found"; exit 1; }
    ns=$(readlink "/proc/$inner/ns/pid")
    host_tmp=$(tr '\0' '\n' <"/proc/$inner/cmdline" | sed -n '/^--netns-inner$/{n;p;q}')
    [ -d "$host_tmp" ] || fail "no private /tmp folder ($host_tmp)"
    before=$(in_namespace "$ns")
    grep -q wineserver <<<"$before" || fail "no wineserver inside before the signal: $before"
    grep -q Xvfb <<<"$before" || fail "no Xvfb inside before the signal: $before"
    case $how in
        term) kill -TERM "$launched"; want=143 ;;
        hup) kill -HUP "$launched"; want=129 ;;
        int_group) kill -INT -- "-$launched"; want=130 ;;
        timeout) kill -TERM "$launched"; want=143 ;;
        *) echo "unknown case $case"; exit 2 ;;
    esac
    if ! wait_for 30 sh -c "! kill -0 $launched 2>/dev/null"; then
        fail "in-netns still runs 30 s after the signal: $(in_namespace "$ns")"
        exit 1
    fi
    wait "$launched"
    rc=$?
    launched=
    [ "$rc" = "$want" ] || fail "exit code $rc, expected $want"
    left=$(in_namespace "$ns")
    [ -z "$left" ] || fail "left running: $left"
    [ ! -e "$host_tmp" ] || fail "the private /tmp $host_tmp is still there"
    ;;
guard)
    # Each line: what is run; all must refuse where there is more than loopback.
    cases=(
        "$top/tools/require-netns wine --version"
        "$top/tools/wine-run some.exe"
        "bash $top/tests/e2e/cli_test.sh Vantrel.exe launch.exe $top/tests/e2e/data help_to_file"
        "bash $top/tests/e2e/console_host_test.sh Vantrel.exe block"
        "bash $top/tests/e2e/remote_input_test.sh Vantrel.exe probe.exe"
    )
    for c in "${cases[@]}"; do
        rm -f "$work/wine-ran"
        # shellcheck disable=SC2086
        PATH="$work/bin:$PATH" with_interface $c >"$work/out" 2>"$work/err"
        rc=$?
        [ "$rc" = 1 ] || fail "«$c» beside another interface: exit code $rc, expected 1"
        [ -e "$work/wine-ran" ] && fail "«$c» ran wine beside another interface"
        grep -q 'tools/in-netns' "$work/err" || fail "«$c»: no hint on stderr: $(cat "$work/err")"
        [ "$(wc -l <"$work/err")" = 1 ] || fail "«$c»: the hint is not one line: $(cat "$work/err")"
    done
    # With only loopback the same wrapper does run wine: the stand-in works.
    rm -f "$work/wine-ran"
    PATH="$work/bin:$PATH" only_loopback "$top/tools/wine-run" some.exe arg >"$work/out" 2>&1 ||
        fail "wine-run refused with only loopback: $(cat "$work/out")"
    [ "$(cat "$work/wine-ran" 2>/dev/null)" = "some.exe arg" ] || fail "wine-run did not run wine with its arguments"
    # A veth pair with both ends in the namespace is a test's own LAN: allowed.
    unshare --net bash -c 'ip link add probe0 type veth peer name probe1 && exec "$@"' guard \
        "$top/tools/require-netns" true 2>"$work/err" || fail "a LAN inside the namespace was refused: $(cat "$work/err")"
    ;;
*)
    echo "unknown case $case"; exit 2 ;;
esac
exit $failed
