# shellcheck shell=bash
# Sourced by the checks that serve files over HTTP. serve_files SITE FOLDER
# starts an nginx of the check's own that serves the folder SITE on a free
# port of 127.0.0.1, its configuration, logs and temporary files in FOLDER
# (made here), and sets server_pid, which the check stops on its way out,
# and server_url. nginx's workers read SITE as nobody. Needs nginx and ss
# (iproute2); fails, saying why, if no nginx answers within 30 s.
serve_files() {
    local site=$1 folder=$2 tries tick
    mkdir "$folder"
    for ((tries = 0; ; tries++)); do
        [ "$tries" -lt 20 ] || { echo "nginx found no free port: $(tail -n 1 "$folder/error.log")" >&2; return 1; }
        server_port=$(shuf -i 20000-60999 -n 1)
        [ -z "$(ss -Hltn "sport = :$server_port")" ] || continue
        cat >"$folder/nginx.conf" <<END
daemon off;
pid $folder/nginx.pid;
error_log $folder/error.log;
events { worker_connections 64; }
http {
    access_log $folder/access.log;
    client_body_temp_path $folder/body;
    proxy_temp_path $folder/proxy;
    fastcgi_temp_path $folder/fastcgi;
    uwsgi_temp_path $folder/uwsgi;
    scgi_temp_path $folder/scgi;
    default_type application/octet-stream;
    # A file published again within the second it was first served is not
    # told apart by If-Modified-Since, which counts whole seconds.
    if_modified_since off;
    server {
        listen 127.0.0.1:$server_port;
        root $site;
    }
}
END
        nginx -e "$folder/error.log" -p "$folder" -c "$folder/nginx.conf" &
        server_pid=$!
        # Up to 30 s for it to answer; one that ended (the port taken since) is tried again.
        for ((tick = 0; tick < 300; tick++)); do
            nginx_answers 2>/dev/null && break 2
            kill -0 "$server_pid" 2>/dev/null || continue 2
            sleep 0.1
        done
        echo "nginx did not answer within 30 s: $(tail -n 1 "$folder/error.log")" >&2
        return 1
    done
    # shellcheck disable=SC2034 # for the check that sourced this
    server_url=http://127.0.0.1:$server_port
}
# Whether nginx gives an HTTP answer of any status on its port.
nginx_answers() (
    exec 3<>"/dev/tcp/127.0.0.1/$server_port"
    printf 'HEAD / HTTP/1.0\r\n\r\n' >&3
    read -r -t 5 line <&3
    [[ $line == "HTTP/1.1 "* ]]
)
