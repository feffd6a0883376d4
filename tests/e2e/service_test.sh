#!/bin/bash
# The Windows service as the service control manager sees it, under Wine:
# installing, the service's start and its first log line, a stop, an install
# over the running service, removal, and the service program started by hand.
#   service_test.sh VANTREL_EXE CASE
# CASE "life" runs the service in a Wine prefix and wineserver of its own
# (services live in the wineserver, so nothing is left to the test run's
# prefix); "folders" does so in a prefix whose wineserver was started again,
# where Wine gives the service another ProgramData (C:\users\Public) than the
# installer, and checks that both still use one data folder; "by_hand" runs
# only `service-run` in the run's prefix.
set -u
# Wine here would be on the real network unless we are in the test namespace.
"$(dirname "$0")/../../tools/require-netns" || exit 1
exe=$1 case=$2
work=$(mktemp -d)
failed=0
own_prefix=
holder=
cleanup() {
    if [ -n "$holder" ]; then kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null; fi
    if [ -n "$own_prefix" ]; then
        WINEPREFIX=$own_prefix timeout 20 wineserver -k 2>/dev/null
        WINEPREFIX=$own_prefix timeout 20 wineserver -w 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
check() {  # check DESCRIPTION COMMAND...
    if ! "${@:2}"; then echo "FAILED: $1"; failed=1; fi
}
fatal() { echo "FAILED: $*"; exit 1; }
# Every call of Wine is bounded; the stand-ins for the servers are loopback
# ports where nothing listens.
export KIVRA_SERVER=127.0.0.1:9 KIVRA_WEB=https://127.0.0.1:9
w() { timeout 60 wine "$@" </dev/null; }
wait_for() {  # wait_for SECONDS COMMAND...: true once COMMAND succeeds
    local end=$((SECONDS + $1))
    while [ $SECONDS -lt $end ]; do "${@:2}" && return 0; sleep 0.2; done
    "${@:2}"
}
state_is() {  # state_is N: `sc query` reports state N
    w sc query Vantrel 2>/dev/null | tr -d '\r' | grep -Eq "STATE +: $1 "
}
log_count() {  # log_count TEXT: lines of the status log ending in TEXT
    local n
    n=$(tr -d '\r' 2>/dev/null <"$status_log" | grep -cE "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} $1\$")
    echo "${n:-0}"
}
log_has_at_least() { [ "$(log_count "$2")" -ge "$1" ]; }

case $case in
by_hand)
    w "$exe" service-run >"$work/out" 2>"$work/err"
    check "exit code 1 by hand (was $?)" test $? = 1
    check "one line on standard error: Σφάλμα: and the system's text" \
        grep -qE '^Σφάλμα: .+' "$work/err"
    check "standard error holds one line" test "$(wc -l <"$work/err")" = 1
    check "nothing on standard output" test ! -s "$work/out"
    exit $failed
    ;;
life|folders) ;;
*) fatal "unknown case $case" ;;
esac

own_prefix=$work/prefix
export WINEPREFIX=$own_prefix
mkdir -p "$WINEPREFIX"
WINEPREFIX=$own_prefix wineserver -p
timeout 180 wine wineboot </dev/null >/dev/null 2>&1 || fatal "the test's prefix did not start"
c=$WINEPREFIX/drive_c

if [ "$case" = folders ]; then
    # A wineserver started again gives the service manager, and so the
    # service, ProgramData=C:\users\Public; this shell's programs keep
    # C:\ProgramData.
    timeout 20 wineserver -k 2>/dev/null
    timeout 20 wineserver -w 2>/dev/null
    wineserver -p
    timeout 120 wine wineboot </dev/null >/dev/null 2>&1 || fatal "the prefix did not start again"
    home=$c/users/home-test
    mkdir -p "$home"
    export KIVRA_HOME='C:\users\home-test'
    # The user's own identity; its device ID computed here, independently.
    key=$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')
    printf '%s' "$key" >"$home/identity.key"
    expected=$(python3 - "$key" <<'PY'
import hashlib, sys
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
public = X25519PrivateKey.from_private_bytes(bytes.fromhex(sys.argv[1])).public_key().public_bytes(
    Encoding.Raw, PublicFormat.Raw)
print(int.from_bytes(hashlib.sha256(b"KIVRA-ID-v1" + public).digest()[:8], "little") % 1000000000)
PY
) || fatal "no device ID computed"
    status_log=$c/ProgramData/Vantrel-status.txt
    w "$exe" service-install >"$work/install.out" 2>&1
    check "service-install exits with 0 (was $?): $(cat "$work/install.out")" test $? = 0
    check "the identity was copied" cmp -s "$home/identity.key" "$c/ProgramData/Vantrel/identity.key"
    check "the agent started by the service logs an ID" \
        wait_for 30 log_has_at_least 1 'Ο agent ξεκίνησε \(ID [0-9]+\)'
    agent_id=$(tr -d '\r' 2>/dev/null <"$status_log" | sed -n 's/.* Ο agent ξεκίνησε (ID \([0-9]*\))$/\1/p' | tail -n1)
    check "the agent runs with the installed ID $expected (logged: ${agent_id:-none})" test "$agent_id" = "$expected"
    check "the user's identity stays" test "$(cat "$home/identity.key")" = "$key"
    check "no second status log in C:\\users\\Public" test ! -e "$c/users/Public/Vantrel-status.txt"
    w "$exe" service-uninstall >"$work/uninstall.out" 2>&1
    check "service-uninstall exits with 0 (was $?): $(cat "$work/uninstall.out")" test $? = 0
    for place in "$c/ProgramData" "$c/users/Public"; do
        check "no Vantrel folder is left in $place" test ! -e "$place/Vantrel"
    done
    [ $failed = 0 ] || { echo "--- status log"; cat "$status_log"; find "$c" -maxdepth 3 -name 'Vantrel*'; }
    exit $failed
fi
pf=$c/Program\ Files/Vantrel
data=$c/ProgramData/Vantrel
status_log=$c/ProgramData/Vantrel-status.txt
home=$c/users/home-test
mkdir -p "$home"
export KIVRA_HOME='C:\users\home-test'
printf 'server=127.0.0.1:9\r\n' >"$home/config.txt"
# Someone else's folder in the service data folder's place, with a file
# that would switch maximum security on: it must not be used.
mkdir -p "$data"
printf '1' >"$data/strict-access"

# --- install
w "$exe" service-install >"$work/install.out" 2>&1
check "service-install exits with 0 (was $?): $(cat "$work/install.out")" test $? = 0
w reg query 'HKLM\System\CurrentControlSet\Services\Vantrel' 2>&1 | tr -d '\r' >"$work/key"
check "ImagePath is the quoted service program with service-run" \
    grep -qF 'ImagePath    REG_SZ    "C:\Program Files\Vantrel\VantrelService.exe" service-run' "$work/key"
check "Start is automatic (2)" grep -qE 'Start +REG_DWORD +0x2$' "$work/key"
check "ObjectName is LocalSystem" grep -qE 'ObjectName +REG_SZ +LocalSystem$' "$work/key"
check "own process (0x10)" grep -qE 'Type +REG_DWORD +0x10$' "$work/key"
# The console's code page mangles Greek in `reg query`; the export is UTF-16.
w reg export 'HKLM\System\CurrentControlSet\Services\Vantrel' 'C:\vantrel-key.reg' /y >/dev/null 2>&1
check "the Greek description" bash -c "iconv -f UTF-16LE -t UTF-8 '$c/vantrel-key.reg' | tr -d '\r' |
    grep -qxF '\"Description\"=\"Vantrel: πλήρης πρόσβαση στον υπολογιστή (παράθυρα διαχειριστή, UAC, οθόνη κλειδώματος).\"'"
check "the service program is a copy of the program" cmp -s "$exe" "$pf/VantrelService.exe"
check "identity.key moved into the service data folder" cmp -s "$home/identity.key" "$data/identity.key"
check "config.txt moved into the service data folder" cmp -s "$home/config.txt" "$data/config.txt"
check "a planted file does not stay in the service data folder" test ! -e "$data/strict-access"
check "the service runs" wait_for 20 state_is 4
check "its first log line" wait_for 20 log_has_at_least 1 'Η υπηρεσία ξεκίνησε \(έκδοση 0\.9\.13\)'
check "the first log line is the start" \
    bash -c "tr -d '\r' <'$status_log' | head -n1 | grep -qE ' Η υπηρεσία ξεκίνησε \(έκδοση 0\.9\.13\)$'"
# The service starts the agent in the console session, which logs its ID.
check "the agent started by the service logs its ID" wait_for 30 log_has_at_least 1 'Ο agent ξεκίνησε \(ID [0-9]+\)'
check "every log line ends with CR LF" bash -c "! grep -qv $'\r\$' '$status_log'"

# --- stop: the control reaches the loop within one wait step
w sc stop Vantrel >/dev/null 2>&1
check "sc stop stops it" wait_for 5 state_is 1

# --- install over the running service with its program free: the copy
# goes straight over it. The settings folder named has no identity.key, so
# the data folder of the installing account is the source.
w sc start Vantrel >/dev/null 2>&1
check "started again" wait_for 20 state_is 4
mkdir -p "$c/users/no-identity"
printf 'server=192.0.2.1:1\r\n' >"$c/users/no-identity/config.txt"
w "$exe" service-install 'C:\users\no-identity' >"$work/install1.out" 2>&1
check "service-install over the running service exits with 0 (was $?): $(cat "$work/install1.out")" test $? = 0
check "an unlocked program leaves no .old.exe" test ! -e "$pf/VantrelService.old.exe"
check "settings without identity.key are not the source" cmp -s "$home/config.txt" "$data/config.txt"
check "the service runs after the update" wait_for 20 state_is 4

# --- install over the running service, its program held open by a copy;
# this time the settings folder named is the source.
mkdir -p "$c/users/settings"
cp "$home/identity.key" "$c/users/settings/identity.key"
printf 'server=127.0.0.2:9\r\n' >"$c/users/settings/config.txt"
starts=$(log_count 'Η υπηρεσία ξεκίνησε \(έκδοση 0\.9\.13\)')
# A console host run from the service program keeps the file in use, so the
# copy over it fails and the old program must move aside.
KIVRA_HOME='C:\users\lock-home' timeout 120 wine "$pf/VantrelService.exe" host -p 47821 </dev/null >/dev/null 2>&1 &
holder=$!
sleep 2
cp "$exe" "$work/Vantrel.exe"
printf 'second build' >>"$work/Vantrel.exe"
cp "$pf/VantrelService.exe" "$work/previous.exe"
w "$work/Vantrel.exe" service-install 'C:\users\settings' >"$work/install2.out" 2>&1
check "the second service-install exits with 0 (was $?): $(cat "$work/install2.out")" test $? = 0
kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null
holder=
check "the new program is in place" cmp -s "$work/Vantrel.exe" "$pf/VantrelService.exe"
check "the locked one moved to VantrelService.old.exe" cmp -s "$work/previous.exe" "$pf/VantrelService.old.exe"
check "the service runs again" wait_for 20 state_is 4
check "and started anew" wait_for 20 log_has_at_least $((starts + 1)) 'Η υπηρεσία ξεκίνησε \(έκδοση 0\.9\.13\)'
check "the identity is the user's still" cmp -s "$home/identity.key" "$data/identity.key"
check "the named settings folder was the source" cmp -s "$c/users/settings/config.txt" "$data/config.txt"

# --- removal
w "$exe" service-uninstall >"$work/uninstall.out" 2>&1
check "service-uninstall exits with 0 (was $?): $(cat "$work/uninstall.out")" test $? = 0
check "the service's key is gone" bash -c "! timeout 60 wine reg query 'HKLM\\System\\CurrentControlSet\\Services\\Vantrel' </dev/null >/dev/null 2>&1"
check "the service data folder is gone" test ! -e "$data"
check "the program folder goes a few seconds later" wait_for 20 test ! -e "$pf"
check "the status log stays" test -s "$status_log"
# Removing when nothing is installed is no failure either.
w "$exe" service-uninstall >"$work/uninstall2.out" 2>&1
check "a second service-uninstall exits with 0 (was $?)" test $? = 0

[ $failed = 0 ] || { echo "--- status log"; cat "$status_log"; echo "--- key"; cat "$work/key"; }
exit $failed
