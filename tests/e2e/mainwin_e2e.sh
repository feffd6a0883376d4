#!/bin/bash
# The main window's end-to-end cases: the project's ID server on loopback
# beside the web stand-in, and the Windows test binary that starts the
# window and plays its user.
#   tests/support/with-web-standin [--lan] bash mainwin_e2e.sh IDSERVER TEST_EXE VANTREL_EXE RECORD_EXE MODE [GTEST ARGS...]
# MODE "plain" runs the cases as they are; "service" first installs the
# Windows service in the stand-in's own prefix (its agent then runs) and
# removes it afterwards; "fullaccess" lets the case install it and removes
# it afterwards.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/id_server.sh"
"$here/../../tools/require-netns" || exit 1
if [ -z "${VANTREL_WEB_STANDIN:-}" ]; then
    echo "mainwin_e2e.sh: run it inside tests/support/with-web-standin" >&2
    exit 2
fi
idserver=$1 test_exe=$2 exe=$3 record_exe=$4 mode=$5
shift 5
work=$(mktemp -d)
server=
installed=
w() { timeout 60 wine "$@" </dev/null; }
cleanup() {
    trap '' INT TERM HUP
    if [ -n "$installed" ]; then
        w "$exe" service-uninstall >/dev/null 2>&1
    fi
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null
        wait "$server" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
wait_for() {  # wait_for SECONDS COMMAND...: true once COMMAND succeeds
    local end=$((SECONDS + $1))
    while [ $SECONDS -lt $end ]; do "${@:2}" && return 0; sleep 0.2; done
    "${@:2}"
}

start_id_server "$idserver" "$work" mainwin_e2e.sh || exit 1

point_services_at_standins() {
    # Wine's service manager hands services the machine's environment from
    # the registry, read when it starts: name the stand-ins there and start
    # the prefix's processes again. Nothing listens on 127.0.0.1:9.
    for v in "KIVRA_WEB=$KIVRA_WEB" "KIVRA_SERVER=127.0.0.1:9"; do
        w reg add 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v "${v%%=*}" /d "${v#*=}" /f \
            >/dev/null 2>&1 || { echo "FAILED: reg add ${v%%=*}"; exit 1; }
    done
    timeout 20 wineserver -k 2>/dev/null
    timeout 20 wineserver -w 2>/dev/null
    wineserver -p
    timeout 120 wine wineboot </dev/null >/dev/null 2>&1 || { echo "FAILED: the prefix did not start again"; exit 1; }
}

case $mode in
plain) ;;
fullaccess)
    # The test installs the service itself; it goes again at the end.
    point_services_at_standins
    installed=1
    export VANTREL_FULL_ACCESS_RUN=1
    ;;
service)
    point_services_at_standins
    mkdir -p "$WINEPREFIX/drive_c/users/service-home"
    installed=1
    KIVRA_HOME='C:\users\service-home' KIVRA_SERVER=127.0.0.1:9 w "$exe" service-install >"$work/install.out" 2>&1 ||
        { echo "FAILED: service-install: $(cat "$work/install.out")"; exit 1; }
    # The agent the service starts runs its host on 7821.
    agent_listens() { ss -ltn | grep -q ' 0\.0\.0\.0:7821 '; }
    wait_for 40 agent_listens || { echo "FAILED: the service's agent never listened on 7821"; exit 1; }
    export VANTREL_SERVICE_RUNNING=1
    ;;
*) echo "mainwin_e2e.sh: unknown mode $mode" >&2; exit 2 ;;
esac

VANTREL_IDSERVER=127.0.0.1:$port VANTREL_EXE=$exe VANTREL_RECORD_EXE=$record_exe VANTREL_E2E_DIR=$here \
    "$here/../../tools/wine-run" "$test_exe" --gtest_brief=1 "$@"
