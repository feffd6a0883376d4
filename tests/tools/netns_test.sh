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
tmp_folder)
    # A checkout under /tmp, as after `git clone ... /tmp/x`: the script's
    # own checkout and the current folder stay at their paths inside, with
    # their files, while the rest of /tmp stays private. $work lies under
    # /tmp (this test's own private one).
    clone=$work/clone
    mkdir -p "$clone/tools" "$clone/build/native" "$clone/sub dir"
    cp "$top/tools/in-netns" "$clone/tools/"
    echo kept >"$clone/build/native/file"
    touch "$work/outside-mark"
    # A tiny test tree as CMake writes one: ctest changes into the test's
    # working directory by its absolute path.
    printf '%s\n' 'add_test(probe "sh" "-c" "test -f file && pwd -P >ctest-saw")' \
        "set_tests_properties(probe PROPERTIES WORKING_DIRECTORY \"$clone/build/native\")" \
        >"$clone/build/native/CTestTestfile.cmake"
    probe='
        echo "pwd=$(pwd)"
        echo "file=$(cat "$PWD/build/native/file" 2>&1)"
        [ -e '"$work"'/outside-mark ] && echo "tmp=shared" || echo "tmp=private"
        echo "started=$(test -e /tmp/.netns-started && echo yes)"'
    # From the checkout itself, from a folder below it, and from elsewhere.
    out=$(cd "$clone" && tools/in-netns bash -c "$probe" </dev/null 2>&1)
    for want in "pwd=$clone" "file=kept" "tmp=private" "started=yes"; do
        grep -qxF -- "$want" <<<"$out" || fail "run from the checkout: no line «$want» in: $out"
    done
    out=$(cd "$clone/sub dir" && ../tools/in-netns bash -c 'pwd; cat ../build/native/file' </dev/null 2>&1)
    [ "$out" = "$clone/sub dir"$'\n'"kept" ] || fail "run from a folder with a blank below the checkout: $out"
    out=$(cd / && "$clone/tools/in-netns" cat "$clone/build/native/file" </dev/null 2>&1)
    [ "$out" = kept ] || fail "the checkout from elsewhere: $out"
    out=$(cd "$clone" && tools/in-netns ctest --test-dir "$PWD/build/native" </dev/null 2>&1) ||
        fail "ctest from the checkout: $out"
    [ "$(cat "$clone/build/native/ctest-saw" 2>/dev/null)" = "$clone/build/native" ] ||
        fail "the test did not run in its folder: $out"
    # Nothing was made in the checkout but what the runs wrote, and removing
    # the private /tmp afterwards left it whole.
    rm -rf "$clone/build/native/Testing"
    made=$(cd "$clone" && find . | sort | tr '\n' ' ')
    want=". ./build ./build/native ./build/native/CTestTestfile.cmake ./build/native/ctest-saw ./build/native/file ./sub dir ./tools ./tools/in-netns "
    [ "$made" = "$want" ] || fail "the checkout now holds: $made"
    left=$(find /tmp -maxdepth 1 -name 'vantrel-netns.*' 2>/dev/null)
    [ -z "$left" ] || fail "private /tmp folders left: $left"
    ;;
home)
    # Nothing written under the home inside reaches the real one: caches
    # (GStreamer's registry), settings, and the Wine prefix's links to the
    # user's folders, where the program saves received files and screenshots.
    mkdir -p "$work/home"
    out=$(HOME=$work/home XDG_CACHE_HOME=$work/home/cache "$top/tools/in-netns" bash -c '
        for v in HOME XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME; do
            echo "$v=${!v}"
            touch "${!v}/written" || echo "unwritable $v"
        done
        for d in Desktop Documents Downloads Pictures; do
            for u in "$WINEPREFIX"/drive_c/users/*/"$d"; do
                case $u in */Public/*) continue ;; esac
                echo "$d=$(readlink -f "$u")"
            done
        done
        wine cmd /c "echo x> %USERPROFILE%\\Downloads\\probe.txt"
        echo "downloads=$(ls "$WINEPREFIX"/drive_c/users/*/Downloads/ 2>&1 | tr -d "\r")"
    ' </dev/null 2>&1)
    for v in HOME XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME Desktop Documents Downloads Pictures; do
        grep -q "^$v=/tmp/" <<<"$out" || fail "$v inside is not under the private /tmp: $out"
    done
    grep -q unwritable <<<"$out" && fail "a folder of the home is not writable: $out"
    grep -qx "downloads=probe.txt" <<<"$out" || fail "the program's Downloads: $out"
    left=$(cd "$work/home" && find . -mindepth 1)
    [ -z "$left" ] || fail "written to the real home: $left"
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
