#!/bin/bash
# `Vantrel.exe call` end to end: the project's ID server on loopback beside
# the web stand-in, and the Windows test binary that plays the callee (a host
# of its own or the real agent it starts) and answers the windows.
#   tests/support/with-web-standin bash call_e2e.sh IDSERVER TEST_EXE VANTREL_EXE [GTEST ARGS...]
set -u
here=$(cd "$(dirname "$0")" && pwd)
"$here/../../tools/require-netns" || exit 1
if [ -z "${VANTREL_WEB_STANDIN:-}" ]; then
    echo "call_e2e.sh: run it inside tests/support/with-web-standin" >&2
    exit 2
fi
idserver=$1 test_exe=$2 exe=$3
shift 3
work=$(mktemp -d)
server=
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null
        wait "$server" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

"$idserver" --listen 127.0.0.1 --port 0 </dev/null >"$work/idserver.out" 2>&1 &
server=$!
port=
for _ in $(seq 100); do
    port=$(sed -n 's/.*127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$work/idserver.out" | head -n1)
    [ -n "$port" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "call_e2e.sh: the ID server did not start: $(cat "$work/idserver.out")" >&2
    exit 1
fi
mkdir -p "$work/sound"
KIVRA_SERVER=127.0.0.1:$port VANTREL_EXE=$exe ALSA_CONFIG_PATH=$work/sound/asound.conf \
    "$here/../../tools/wine-run" "$test_exe" --gtest_brief=1 "$@"
