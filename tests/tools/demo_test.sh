#!/bin/bash
# The demo of ./build.sh run, checked from outside: in a namespace of its own
# (tools/in-netns below the test run's), the viewer must reach the host by ID
# through the ID server and the saved picture must be the host's desk inside
# the viewer's window, not the viewer showing itself.
#   demo_test.sh WINDOWS_BUILD NATIVE_BUILD SCRATCH_FOLDER
# The picture goes to SCRATCH_FOLDER: the demo's /tmp is a private one.
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$3"
work=$(mktemp -d "$3/demo.XXXXXX")
demo=
cleanup() {
    if [ -n "$demo" ]; then kill -TERM "$demo" 2>/dev/null; wait "$demo" 2>/dev/null; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; echo "--- demo output"; cat "$work/out"; exit 1; }
wait_for() {  # wait_for SECONDS COMMAND...
    local tries=$(($1 * 5))
    shift
    for _ in $(seq 1 "$tries"); do "$@" && return 0; sleep 0.2; done
    return 1
}

picture=$work/demo.png
DEMO_WINDOWS_BUILD=$1 DEMO_NATIVE_BUILD=$2 DEMO_PICTURE=$picture \
    "$top/tools/in-netns" "$top/tools/demo" </dev/null >"$work/out" 2>&1 &
demo=$!
wait_for 240 grep -q 'is saved to' "$work/out" || fail "no line about the picture"

id=$(sed -n 's/^  ID        : \([0-9 ]*\)$/\1/p' "$work/out" | tr -d ' ')
[[ "$id" =~ ^[0-9]{9}$ ]] || fail "no ID in the host's block"
grep -qF "reached by ID $id) is saved to $picture every" "$work/out" || fail "the line does not name the host's ID and the picture"
grep -q '^Συνδέθηκε στον ID server 127.0.0.1:7820' "$work/out" || fail "the host did not register"
# The host names a relayed viewer this way: the viewer came through the ID server.
grep -q 'Συνδέθηκε «.*» (μέσω internet)' "$work/out" || fail "the viewer did not come through the ID server"

# The desk's three panels, left to right, each a large block of its colour,
# inside a picture of the viewer's window.
desk_shown() {
    convert "$picture" -depth 8 "rgb:$work/shot.rgb" 2>/dev/null || return 1
    local size
    size=$(identify -format '%w %h' "$picture" 2>/dev/null) || return 1
    python3 - "$work/shot.rgb" $size <<'EOF'
import sys
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = open(path, "rb").read()
# A screen session's viewer window is 1280 x 760: a picture of the host's
# whole 1280 x 800 screen (the desk itself) is not it.
if len(data) != w * h * 3 or not (1000 <= w <= 1280 and 600 <= h <= 760):
    sys.exit(1)
panels = [(214, 64, 52), (46, 160, 86), (240, 160, 32)]
count = [0] * 3
xsum = [0] * 3
for y in range(0, h, 4):
    row = y * w * 3
    for x in range(0, w, 4):
        p = data[row + x * 3: row + x * 3 + 3]
        for i, c in enumerate(panels):
            if all(abs(a - b) <= 24 for a, b in zip(p, c)):
                count[i] += 1
                xsum[i] += x
# Each panel covers about a tenth of the host's screen.
if min(count) < (w // 4) * (h // 4) // 20:
    sys.exit(1)
centres = [xsum[i] / count[i] for i in range(3)]
sys.exit(0 if centres[0] < centres[1] < centres[2] else 1)
EOF
}
wait_for 60 desk_shown || fail "the picture does not show the host's desk"

# And it follows the host: the desk's clock ticks, so the picture changes.
pixels() { convert "$picture" -depth 8 "rgb:$1" 2>/dev/null; }
pixels "$work/first.rgb" || fail "the picture cannot be read"
changed() { pixels "$work/now.rgb" && ! cmp -s "$work/now.rgb" "$work/first.rgb"; }
wait_for 30 changed || fail "the picture was not refreshed"
exit 0
