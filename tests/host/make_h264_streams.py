#!/usr/bin/env python3
"""Writes the decoder tests' source pictures (.y4m, I420) and their H.264
streams (.264, Annex-B, baseline) made by x264.

usage: make_h264_streams.py X264 OUTDIR
"""
import os
import subprocess
import sys

# name: (width, height, frames, key-frame interval, columns and rows shown)
STREAMS = {
    "small": (320, 240, 30, 10, 320, 240),
    "wide": (1366, 768, 4, 30, 1366, 768),
    # An odd screen is coded at even sizes with its last column and row repeated.
    "odd": (1368, 770, 4, 30, 1367, 769),
}


def tri(v, period):
    v %= 2 * period
    return v if v < period else 2 * period - 1 - v


def plane(w, h, shown_w, shown_h, f):
    rows = []
    for y in range(h):
        sy = min(y, shown_h - 1)
        row = bytes(f(min(x, shown_w - 1), sy) for x in range(w))
        rows.append(row)
    return b"".join(rows)


def picture(w, h, shown_w, shown_h, t):
    bx, by = (t * 12) % max(w - 48, 1), (t * 7) % max(h - 48, 1)

    def luma(x, y):
        if bx <= x < bx + 48 and by <= y < by + 48:
            return 230
        return 20 + tri(x + 2 * y + 6 * t, 200)

    cw, ch = w // 2, h // 2
    scw, sch = (shown_w + 1) // 2, (shown_h + 1) // 2
    y_plane = plane(w, h, shown_w, shown_h, luma)
    u_plane = plane(cw, ch, scw, sch, lambda x, y: 96 + tri(3 * x + t, 64))
    v_plane = plane(cw, ch, scw, sch, lambda x, y: 96 + tri(2 * y + x, 64))
    return y_plane + u_plane + v_plane


def main():
    x264, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    for name, (w, h, frames, keyint, shown_w, shown_h) in STREAMS.items():
        y4m = os.path.join(out, name + ".y4m")
        with open(y4m, "wb") as f:
            f.write(b"YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C420jpeg\n" % (w, h))
            for t in range(frames):
                f.write(b"FRAME\n")
                f.write(picture(w, h, shown_w, shown_h, t))
        subprocess.run([x264, "--quiet", "--profile", "baseline", "--preset", "ultrafast", "--tune", "zerolatency",
                        "--threads", "1", "--keyint", str(keyint), "--min-keyint", str(keyint), "--no-scenecut",
                        "--qp", "10", "-o", os.path.join(out, name + ".264"), y4m],
                       check=True, timeout=120, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    open(os.path.join(out, "done"), "w").close()


if __name__ == "__main__":
    main()
