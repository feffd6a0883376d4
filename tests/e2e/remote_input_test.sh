#!/bin/bash
# The real viewer drives the real console host, as a user would.
#   remote_input_test.sh VANTREL_EXE PROBE_EXE
# The host and a probe window (coloured blocks, logging the keys and clicks it
# receives) run on the display and Wine prefix of the test run. The viewer runs
# on a display and a Wine prefix + wineserver of its own, so that its window
# neither covers the host's screen nor receives the host's injected input.
# Set E2E_SHOT_DIR to keep the last screenshot of each display there.
set -u
# Wine here would be on the real network unless we are in the test namespace.
"$(dirname "$0")/../../tools/require-netns" || exit 1
exe=$1 probe=$2
work=$(mktemp -d)
pids=()
xvfb=
vprefix=$work/viewer-prefix
cleanup() {
    for p in "${pids[@]}"; do { kill -9 "$p"; wait "$p"; } 2>/dev/null; done
    WINEPREFIX=$vprefix wineserver -k 2>/dev/null
    if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }

# The probe's blocks, row by row (4 x 2 over the whole host screen).
blocks="255,0,0 0,255,0 0,0,255 255,255,0 255,0,255 0,255,255 255,255,255 255,128,0"

# --- The viewer's display and prefix; the prefix takes a while, so it is
# made while the host side starts.
Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 1 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "the viewer's Xvfb did not start"
vdisplay=:$(head -n1 "$work/display")
[ "$vdisplay" != "$DISPLAY" ] || fail "the viewer's display is the host's"
vwine() {  # runs wine in the viewer's prefix, on the viewer's display
    env -u KIVRA_CAPTURE -u KIVRA_CODEC -u KIVRA_PASSWORD -u KIVRA_OPEN \
        WINEPREFIX="$vprefix" DISPLAY="$vdisplay" KIVRA_HOME="$work/viewer-home" wine "$@"
}
mkdir -p "$vprefix"
(
    WINEPREFIX=$vprefix wineserver -p
    # Wine's background services keep the first process's output open.
    timeout 90 env WINEPREFIX="$vprefix" DISPLAY="$vdisplay" wine wineboot </dev/null >/dev/null 2>&1 &&
    touch "$work/prefix-ready"
) &
booting=$!
pids+=($booting)

# --- The host side: the probe in front, then the console host.
log=$work/probe.log
: >"$log"
wine "$probe" "Z:${log//\//\\}" >"$work/probe.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do grep -q ready "$log" && break; sleep 0.1; done
grep -q ready "$log" || fail "the probe did not start: $(cat "$work/probe.out")"

port=$((40000 + RANDOM % 20000))
KIVRA_HOME="$work/host-home" KIVRA_SERVER=127.0.0.1:9 KIVRA_CAPTURE=gdi KIVRA_CODEC=tiles \
    wine "$exe" host -p "$port" -w secret12 >"$work/host.out" 2>"$work/host.err" &
pids+=($!)
for _ in $(seq 1 100); do grep -q 'Ctrl+C' "$work/host.out" 2>/dev/null && break; sleep 0.2; done
grep -q 'Ctrl+C' "$work/host.out" || fail "the host printed no block: $(cat "$work/host.out" "$work/host.err")"

# --- The viewer.
wait "$booting"
[ -e "$work/prefix-ready" ] || fail "the viewer's prefix was not made"
vwine "$exe" connect "127.0.0.1:$port" --password secret12 >"$work/viewer.out" 2>"$work/viewer.err" &
viewer=$!
pids+=($viewer)

# Finds the host's picture in a screenshot of the viewer's display: prints
# "x y w h" of the picture, or nothing while the blocks are not all where
# they belong.
locate() {  # locate RAW_RGB_FILE WIDTH HEIGHT
    python3 - "$1" "$2" "$3" "$blocks" <<'EOF'
import sys
path, w, h, table = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
colours = [tuple(int(c) for c in b.split(",")) for b in table.split()]
data = open(path, "rb").read()
if len(data) != w * h * 3:
    sys.exit(0)
def near(p, c, tol=48):
    return all(abs(a - b) <= tol for a, b in zip(p, c))
def px(x, y):
    i = (y * w + x) * 3
    return tuple(data[i:i + 3])
def extent(colour):
    # Rows and columns holding a long run of the colour: stray pixels of the
    # viewer's own toolbar do not count.
    rows = [y for y in range(0, h) if sum(near(px(x, y), colour) for x in range(0, w, 4)) >= 10]
    cols = [x for x in range(0, w) if sum(near(px(x, y), colour) for y in range(0, h, 4)) >= 10]
    return (cols[0], rows[0], cols[-1], rows[-1]) if rows and cols else None
first, last = extent(colours[0]), extent(colours[7])
if first is None or last is None:
    sys.exit(0)
x0, y0, x1, y1 = first[0], first[1], last[2] + 1, last[3] + 1
pw, ph = x1 - x0, y1 - y0
if pw < 200 or ph < 120:
    sys.exit(0)
for n, c in enumerate(colours):
    col, row = n % 4, n // 4
    for fx, fy in ((0.5, 0.5), (0.2, 0.25), (0.8, 0.75)):
        sx = x0 + int(pw * (col + fx) / 4)
        sy = y0 + int(ph * (row + fy) / 2)
        if not near(px(sx, sy), c):
            sys.exit(0)
print(x0, y0, pw, ph)
EOF
}

vshot() {  # vshot FILE: the viewer's whole display as raw RGB
    import -display "$vdisplay" -window root -depth 8 "rgb:$1" 2>/dev/null
}

rect=
for _ in $(seq 1 60); do
    kill -0 "$viewer" 2>/dev/null || fail "the viewer ended: $(cat "$work/viewer.out" "$work/viewer.err")"
    vshot "$work/viewer.rgb" && rect=$(locate "$work/viewer.rgb" 1440 900)
    [ -n "$rect" ] && break
    sleep 1
done
if [ -n "${E2E_SHOT_DIR:-}" ]; then
    import -display "$vdisplay" -window root "$E2E_SHOT_DIR/viewer.png" 2>/dev/null
    import -window root "$E2E_SHOT_DIR/host.png" 2>/dev/null
fi
[ -n "$rect" ] || fail "the viewer never showed the host's picture; host: $(cat "$work/host.out" "$work/host.err"); viewer: $(cat "$work/viewer.out" "$work/viewer.err")"
read -r rx ry rw rh <<<"$rect"
hw=$(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1]; exit }')
hh=$(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[2]; exit }')
# The picture keeps the host's proportions (within a pixel of scaling).
awk -v a="$rw" -v b="$rh" -v c="$hw" -v d="$hh" 'BEGIN { r = a / b - c / d; exit !(r < 0.02 && r > -0.02) }' \
    || fail "picture ${rw}x${rh} does not have the host's proportions ${hw}x${hh}"

# --- Input in the viewer: a click on a known host point, then the letter A.
tx=800 ty=600
cx=$((rx + tx * rw / hw)) cy=$((ry + ty * rh / hh))
timeout 30 env WINEPREFIX="$vprefix" DISPLAY="$vdisplay" wine "$probe" send "$cx" "$cy" >"$work/send.out" 2>&1 || fail "sending input failed: $(cat "$work/send.out")"

got() { grep -qE "$1" "$log"; }
for _ in $(seq 1 50); do
    got '^key up vk=[0-9]+ scan=30$' && got '^button up ' && break
    sleep 0.2
done
got '^key down vk=[0-9]+ scan=30$' || fail "no key down of A at the probe; log: $(cat "$log")"
got '^key up vk=[0-9]+ scan=30$' || fail "no key up of A at the probe; log: $(cat "$log")"
# One viewer pixel covers up to hw/rw host pixels; allow that and a few more.
tol=$(( hw / rw + 4 ))
for dir in down up; do
    line=$(grep -m1 "^button $dir " "$log") || fail "no button $dir at the probe; log: $(cat "$log")"
    [[ "$line" =~ x=(-?[0-9]+)\ y=(-?[0-9]+) ]] || fail "bad log line: $line"
    dx=$(( BASH_REMATCH[1] - tx )) dy=$(( BASH_REMATCH[2] - ty ))
    (( dx >= -tol && dx <= tol && dy >= -tol && dy <= tol )) \
        || fail "click at ${BASH_REMATCH[1]},${BASH_REMATCH[2]} on the host, expected $tx,$ty (picture at $rect)"
done
echo "picture at $rect on the viewer's display; probe log:"
cat "$log"
exit 0
