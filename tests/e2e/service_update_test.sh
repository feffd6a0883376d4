#!/bin/bash
# The service updates itself: "update.now" in its data folder makes it ask
# the web service (the tests' stand-in) for the newest release at once; a
# newer one is downloaded, checked and put in place of VantrelService.exe
# (the replaced one kept as VantrelService.old.exe), and the process ends so
# the service manager can start the new program.
#   tests/support/with-web-standin bash service_update_test.sh VANTREL_EXE
set -u
"$(dirname "$0")/../../tools/require-netns" || exit 1
[ -n "${VANTREL_WEB_STANDIN:-}" ] || { echo "FAILED: run through tests/support/with-web-standin"; exit 1; }
exe=$1
work=$(mktemp -d)
cleanup() {
    timeout 20 wineserver -k 2>/dev/null
    timeout 20 wineserver -w 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
failed=0
check() { if ! "${@:2}"; then echo "FAILED: $1"; failed=1; fi; }
fatal() { echo "FAILED: $*"; exit 1; }
w() { timeout 60 wine "$@" </dev/null; }
wait_for() {
    local end=$((SECONDS + $1))
    while [ $SECONDS -lt $end ]; do "${@:2}" && return 0; sleep 0.2; done
    "${@:2}"
}
state_is() { w sc query Vantrel 2>/dev/null | tr -d '\r' | grep -Eq "STATE +: $1 "; }
control_file() {  # control_file FILE: the command in FILE to the stand-in's control port
    python3 - "$VANTREL_WEB_STANDIN" "$1" <<'PY'
import socket, sys
host, port = sys.argv[1].split(":")
with open(sys.argv[2], "rb") as f:
    line = f.read()
with socket.create_connection((host, int(port)), timeout=10) as s:
    s.sendall(line + b"\n")
    s.settimeout(10)
    out = b""
    while not out.endswith(b"\n"):
        part = s.recv(65536)
        if not part:
            break
        out += part
    sys.stdout.write(out.decode())
PY
}
control() { printf '%s' "$1" >"$work/line"; control_file "$work/line"; }
hex() { od -An -v -tx1 | tr -d ' \n'; }

# Wine's service manager gives services the machine's environment from the
# registry, read when it starts: name the stand-in there and start the
# prefix's processes again.
export KIVRA_SERVER=127.0.0.1:9
for v in "KIVRA_WEB=$KIVRA_WEB" "KIVRA_SERVER=$KIVRA_SERVER"; do
    w reg add 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v "${v%%=*}" /d "${v#*=}" /f \
        >/dev/null 2>&1 || fatal "reg add ${v%%=*}"
done
timeout 20 wineserver -k 2>/dev/null
timeout 20 wineserver -w 2>/dev/null
wineserver -p
timeout 120 wine wineboot </dev/null >/dev/null 2>&1 || fatal "the prefix did not start again"
c=$WINEPREFIX/drive_c
pf=$c/Program\ Files/Vantrel
mkdir -p "$c/users/home-test"
export KIVRA_HOME='C:\users\home-test'

w "$exe" service-install >"$work/install.out" 2>&1 || fatal "service-install failed: $(cat "$work/install.out")"
check "the service runs" wait_for 20 state_is 4
# The status log lies directly in the program-data folder, the service
# data folder beside it.
find_log() { status_log=$(find "$c" -name Vantrel-status.txt -print -quit 2>/dev/null); [ -n "$status_log" ]; }
wait_for 20 find_log || fatal "the service wrote no status log"
data=$(dirname "$status_log")/Vantrel
mkdir -p "$data"

cp "$exe" "$work/new.exe"
printf 'the next release' >>"$work/new.exe"
size=$(stat -c %s "$work/new.exe")
sha=$(sha256sum "$work/new.exe" | cut -d' ' -f1)
json=$(printf '{"version":"0.9.14","title":"","path":"/dl/Vantrel.exe","sha256":"%s","size":%d}' "$sha" "$size")
control "RESET" >/dev/null
control "SCRIPT status=200 body=$(printf '%s' "$json" | hex)" >/dev/null
{ printf 'SCRIPT status=200 body='; hex <"$work/new.exe"; } >"$work/download"
control_file "$work/download" >/dev/null

starts() { tr -d '\r' <"$status_log" | grep -c ' Η υπηρεσία ξεκίνησε (έκδοση 0\.9\.13)$'; }
started_again() { [ "$(starts)" -gt "$before" ]; }
wait_for 20 bash -c "grep -q 'Η υπηρεσία ξεκίνησε' '$status_log'"
before=$(starts)
: >"$data/update.now"
check "update.now is taken at once" wait_for 20 test ! -e "$data/update.now"
check "the new program is in place" wait_for 30 cmp -s "$work/new.exe" "$pf/VantrelService.exe"
check "the replaced one is kept as VantrelService.old.exe" cmp -s "$exe" "$pf/VantrelService.old.exe"
check "no .new.exe is left" test ! -e "$pf/VantrelService.new.exe"
control "TAKE" >"$work/requests"
check "the release was asked for" grep -q "^REQ GET $(printf '/api/app/version' | hex)\$" "$work/requests"
check "and downloaded" grep -q "^REQ GET $(printf '/dl/Vantrel.exe' | hex)\$" "$work/requests"
# The old process ended without a stop report; whether Wine's service
# manager restarts it by the failure actions is Wine's: start it by hand
# when it does not. The new program must then run as the service.
if ! wait_for 15 started_again; then
    w sc start Vantrel >/dev/null 2>&1
fi
check "the new program starts as the service" wait_for 20 started_again

w "$exe" service-uninstall >/dev/null 2>&1
[ $failed = 0 ] || { echo "--- status log"; cat "$status_log"; echo "--- requests"; cat "$work/requests"; }
exit $failed
