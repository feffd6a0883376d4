#!/bin/bash
# `Vantrel.exe call` end to end: the project's ID server on loopback beside
# the web stand-in, and the Windows test binary that plays the callee (a host
# of its own or the real agent it starts) and answers the windows.
#   tests/support/with-web-standin bash call_e2e.sh IDSERVER TEST_EXE VANTREL_EXE [GTEST ARGS...]
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/id_server.sh"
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

start_id_server "$idserver" "$work" call_e2e.sh || exit 1
mkdir -p "$work/sound"
KIVRA_SERVER=127.0.0.1:$port VANTREL_EXE=$exe ALSA_CONFIG_PATH=$work/sound/asound.conf \
    "$here/../../tools/wine-run" "$test_exe" --gtest_brief=1 "$@"
