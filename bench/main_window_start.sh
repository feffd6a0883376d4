#!/bin/bash
# Start time of the main window under Wine: from the process's creation to
# the end of its first WM_PAINT, as the program itself writes it
# ("first-paint-ms N" into the file named by KIVRA_START_TRACE). A measure,
# not a test: it prints each start and the median of five (the goal is under
# 500 ms), with 7821 free and no service, after one start not counted (it
# makes the identity key).
#   tools/in-netns bench/main_window_start.sh build/windows/Vantrel.exe
set -u
here=$(cd "$(dirname "$0")" && pwd)
"$here/../tools/require-netns" || exit 1
exe=${1:?usage: tools/in-netns bench/main_window_start.sh build/windows/Vantrel.exe}
runs=5
work=$(mktemp -d /tmp/vantrel-start.XXXXXX)
app=
stop_app() {
    if [ -n "$app" ]; then
        kill -KILL "$app" 2>/dev/null
        wait "$app" 2>/dev/null
        app=
    fi
}
cleanup() { trap '' INT TERM HUP; stop_app; rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
port_busy() { ss -ltn | grep -q ' 0\.0\.0\.0:7821 '; }
# Nothing answers on 127.0.0.1:9: the start never waits for a server.
export KIVRA_HOME="Z:${work//\//\\}\\home" KIVRA_SERVER=127.0.0.1:9 KIVRA_WEB=localhost:9
mkdir -p "$work/home"
timeout 60 wine reg query 'HKLM\System\CurrentControlSet\Services\Vantrel' </dev/null >/dev/null 2>&1 &&
    { echo "main_window_start: the service is installed in this prefix" >&2; exit 1; }

start_once() {  # start_once: prints the first-paint time in ms, or nothing
    local trace=$work/trace.txt
    rm -f "$trace"
    for _ in $(seq 100); do port_busy || break; sleep 0.1; done
    if port_busy; then echo "main_window_start: 7821 is busy" >&2; return 1; fi
    KIVRA_START_TRACE="Z:${trace//\//\\}" wine "$exe" </dev/null >/dev/null 2>&1 &
    app=$!
    for _ in $(seq 300); do
        [ -s "$trace" ] && break
        kill -0 "$app" 2>/dev/null || break
        sleep 0.1
    done
    sed -n 's/^first-paint-ms \([0-9][0-9]*\)$/\1/p' "$trace" 2>/dev/null | head -n1
    stop_app
    # A start within about 3 s of a killed one takes some 2 s longer under
    # Wine (measured); a user never starts it that way.
    sleep 4
}

start_once >/dev/null
times=()
for i in $(seq "$runs"); do
    t=$(start_once)
    if [ -z "$t" ]; then echo "main_window_start: start $i wrote no first-paint time" >&2; exit 1; fi
    echo "start $i: first-paint-ms $t"
    times+=("$t")
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
echo "median of $runs starts: first-paint-ms $median (goal: under 500)"
