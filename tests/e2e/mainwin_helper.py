#!/usr/bin/env python3
"""Native help for the main window's Windows test binary, which starts it
directly under Wine (Wine runs Unix programs too, but gives no handle to
wait on, so each run ends by creating DONE_FILE):
  mainwin_helper.py DONE_FILE announce SRC_IP NAME_HEX ID PORT   one LAN announcement
      ("VELK1", the port, the name, the ID) from SRC_IP to 127.0.0.1:7071;
      Wine sends from 127.0.0.1 whatever loopback address a socket is bound to
  mainwin_helper.py DONE_FILE listening OUT_FILE   what `ss -ltn` prints, into OUT_FILE
"""
import socket
import subprocess
import sys


def main():
    done = sys.argv.pop(1)
    try:
        run()
    finally:
        with open(done, "w") as f:
            f.write("done\n")


def run():
    if sys.argv[1] == "announce":
        src, name_hex, device_id, port = sys.argv[2:6]
        data = b"VELK1\n" + port.encode() + b"\n" + bytes.fromhex(name_hex) + b"\n" + device_id.encode()
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind((src, 0))
            s.sendto(data, ("127.0.0.1", 7071))
    elif sys.argv[1] == "listening":
        out = subprocess.run(["ss", "-ltn"], capture_output=True, timeout=10).stdout
        with open(sys.argv[2], "wb") as f:
            f.write(out)
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
