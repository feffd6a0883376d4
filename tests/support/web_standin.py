#!/usr/bin/env python3
"""The web service as the tests see it: HTTPS on port 443 for `localhost`,
scripted and recording, with a plain control port on 127.0.0.1.

Control lines (one command per connection, answered and closed):
  SCRIPT key=value...   queue the answer to the next request: status,
                  body (hex) or fill (a size) with prefix (hex) and flip (an
                  offset whose byte is changed), delay (ms), silence=1 (read
                  the request, never answer), location (hex: a Location line),
                  path (answer only a request for this path, its query left
                  out; without it the answer goes to the next request that no
                  queued answer names)
  CERT trusted|untrusted   the certificate for the next connections
  TAKE            the requests recorded so far (then forgotten):
                  "REQ method path_hex" / "H line_hex"... / "B body_hex" / "END"
  RESET           forget the queue, the requests and the datagrams
  UDP             the datagrams received on UDP ports 9 and 7 so far (then
                  forgotten): "D src_ip src_port dst_ip dst_port data_hex" / "END"
"""
import socket
import socketserver
import ssl
import sys
import threading
import time

lock = threading.Lock()
queue = []
recorded = []
datagrams = []
IP_PKTINFO = 8
contexts = {}
current = ["trusted"]
MAX_SILENCE = 60.0


def fill_bytes(size, prefix, flip):
    pattern = bytes(i % 251 for i in range(251))
    whole, rest = divmod(size, 251)
    data = bytearray(pattern * whole + pattern[:rest])
    data[: len(prefix)] = prefix[:size]
    if flip is not None and 0 <= flip < size:
        data[flip] ^= 0x01
    return bytes(data)


def answer_bytes(script):
    if "fill" in script:
        flip = int(script["flip"]) if "flip" in script else None
        return fill_bytes(int(script["fill"]), bytes.fromhex(script.get("prefix", "")), flip)
    return bytes.fromhex(script.get("body", ""))


def take_script(path):
    """The first queued answer for this path, or else the first one that
    names no path; 404 with {} when there is none. Called under the lock."""
    bare = path.split(b"?", 1)[0].decode("latin-1")
    for named in (True, False):
        for i, script in enumerate(queue):
            if ("path" in script) == named and (not named or script["path"] == bare):
                return queue.pop(i)
    return {"status": "404", "body": "7b7d"}


def read_request(conn):
    conn.settimeout(30)
    data = b""
    while b"\r\n\r\n" not in data:
        part = conn.recv(65536)
        if not part:
            return None
        data += part
        if len(data) > 1 << 20:
            return None
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    method, path, _ = lines[0].split(b" ", 2)
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        part = conn.recv(65536)
        if not part:
            break
        rest += part
    return method.decode(), path, lines[1:], rest[:length]


class Web(socketserver.BaseRequestHandler):
    def handle(self):
        with lock:
            ctx = contexts[current[0]]
        try:
            conn = ctx.wrap_socket(self.request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            req = read_request(conn)
            if req is None:
                return
            method, path, headers, body = req
            with lock:
                recorded.append((method, path, headers, body))
                script = take_script(path)
            if script.get("silence") == "1":
                end = time.monotonic() + MAX_SILENCE
                conn.settimeout(1)
                while time.monotonic() < end:
                    try:
                        if not conn.recv(1):
                            break
                    except socket.timeout:
                        continue
                    except OSError:
                        break
                return
            time.sleep(int(script.get("delay", "0")) / 1000.0)
            payload = answer_bytes(script)
            status = int(script.get("status", 200))
            head = "HTTP/1.1 %d X\r\nContent-Length: %d\r\nConnection: close\r\n" % (status, len(payload))
            if "location" in script:
                head += "Location: %s\r\n" % bytes.fromhex(script["location"]).decode()
            conn.sendall(head.encode() + b"\r\n" + payload)
            try:
                conn.unwrap()
            except (ssl.SSLError, OSError):
                pass
        except (ssl.SSLError, OSError, ValueError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass


class Control(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline().decode().rstrip("\n")
        word, _, arg = line.partition(" ")
        out = "OK\n"
        with lock:
            if word == "SCRIPT":
                queue.append(dict(kv.split("=", 1) for kv in arg.split()))
            elif word == "CERT":
                current[0] = arg
            elif word == "RESET":
                queue.clear()
                recorded.clear()
                datagrams.clear()
            elif word == "UDP":
                out = "".join("D %s %d %s %d %s\n" % d for d in datagrams) + "END\n"
                datagrams.clear()
            elif word == "TAKE":
                parts = []
                for method, path, headers, body in recorded:
                    parts.append("REQ %s %s\n" % (method, path.hex()))
                    parts.extend("H %s\n" % h.hex() for h in headers)
                    parts.append("B %s\n" % body.hex())
                recorded.clear()
                out = "".join(parts) + "END\n"
            else:
                out = "ERR\n"
        self.wfile.write(out.encode())


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def capture(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    s.bind(("0.0.0.0", port))
    while True:
        data, anc, _, src = s.recvmsg(2048, socket.CMSG_SPACE(12))
        dst = "?"
        for level, kind, value in anc:
            if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
                dst = socket.inet_ntoa(value[8:12])
        with lock:
            datagrams.append((src[0], src[1], dst, port, data.hex()))


def end_with_parent():
    """Ends the stand-in with the script that started it, however it ends."""
    try:
        import ctypes
        import signal
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def main():
    end_with_parent()
    trusted_cert, trusted_key, untrusted_cert, untrusted_key, control_port, ready_file = sys.argv[1:7]
    for name, cert, key in (("trusted", trusted_cert, trusted_key), ("untrusted", untrusted_cert, untrusted_key)):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        contexts[name] = ctx
    web = Server(("127.0.0.1", 443), Web)
    control = Server(("127.0.0.1", int(control_port)), Control)
    threading.Thread(target=web.serve_forever, daemon=True).start()
    threading.Thread(target=control.serve_forever, daemon=True).start()
    for port in (9, 7):
        threading.Thread(target=capture, args=(port,), daemon=True).start()
    with open(ready_file, "w") as f:
        f.write("ready\n")
    threading.Event().wait()


if __name__ == "__main__":
    main()
