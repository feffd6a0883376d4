# Sourced by the end-to-end scripts that need the project's ID server.
# start_id_server IDSERVER WORK NAME: starts it on a free loopback port, its
# output in WORK/idserver.out; sets $server (its pid, for the caller's
# cleanup) and $port; when no port shows within 10 s, says so as NAME and
# returns 1.
start_id_server() {
    "$1" --listen 127.0.0.1 --port 0 </dev/null >"$2/idserver.out" 2>&1 &
    server=$!
    port=
    for _ in $(seq 100); do
        port=$(sed -n 's/.*127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$2/idserver.out" | head -n1)
        [ -n "$port" ] && break
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$port" ]; then
        echo "$3: the ID server did not start: $(cat "$2/idserver.out")" >&2
        return 1
    fi
}
