# shellcheck shell=bash
# Sourced by the scripts that serve files over HTTP(S), with an nginx of
# their own whose configuration, logs and temporary files are in FOLDER
# (made here). Each function sets server_pid, which the caller stops on its
# way out, and server_url; nginx's workers read SITE as nobody. Needs nginx
# and ss (iproute2); fails, saying why, if no nginx answers within 30 s.
#   serve_files SITE FOLDER      HTTP, on a free port of 127.0.0.1
#   serve_files_tls SITE FOLDER ADDRESS CERTIFICATE KEY
#                                HTTPS on port 443 of ADDRESS, a loopback
#                                address, with that certificate and key
serve_files() {
    local site=$1 folder=$2 tries status
    mkdir "$folder"
    server_address=127.0.0.1
    for ((tries = 0; ; tries++)); do
        [ "$tries" -lt 20 ] || { echo "nginx found no free port: $(tail -n 1 "$folder/error.log")" >&2; return 1; }
        server_port=$(shuf -i 20000-60999 -n 1)
        [ -z "$(ss -Hltn "sport = :$server_port")" ] || continue
        nginx_config "$site" "$folder" "listen $server_address:$server_port;"
        status=0
        start_nginx "$folder" || status=$?
        # One that ended (the port taken since) is tried again.
        case $status in 0) break ;; 2) continue ;; *) return 1 ;; esac
    done
    # shellcheck disable=SC2034 # for the script that sourced this
    server_url=http://$server_address:$server_port
}
serve_files_tls() {
    local site=$1 folder=$2
    mkdir "$folder"
    server_address=$3
    server_port=443
    nginx_config "$site" "$folder" "listen $server_address:443 ssl; ssl_certificate $4; ssl_certificate_key $5;"
    start_nginx "$folder" || { echo "nginx does not serve on $server_address:443: $(tail -n 1 "$folder/error.log")" >&2; return 1; }
    # shellcheck disable=SC2034 # for the script that sourced this
    server_url=https://$server_address
}
# nginx_config SITE FOLDER LISTEN: FOLDER/nginx.conf, serving SITE as LISTEN
# (nginx's directives) says.
nginx_config() {
    local folder=$2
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
        $3
        root $1;
        # Folders are listed, as a distribution's watch file reads them.
        autoindex on;
    }
}
END
}
# start_nginx FOLDER: starts it, and waits up to 30 s for it to answer:
# status 1 if it did not, 2 if it ended first.
start_nginx() {
    local folder=$1 tick
    nginx -e "$folder/error.log" -p "$folder" -c "$folder/nginx.conf" &
    server_pid=$!
    for ((tick = 0; tick < 300; tick++)); do
        nginx_answers 2>/dev/null && return 0
        kill -0 "$server_pid" 2>/dev/null || return 2
        sleep 0.1
    done
    echo "nginx did not answer within 30 s: $(tail -n 1 "$folder/error.log")" >&2
    return 1
}
# Whether nginx takes connections on its port: over HTTP, it must give an
# answer of any status.
nginx_answers() (
    exec 3<>"/dev/tcp/$server_address/$server_port"
    [ "$server_port" = 443 ] && exit 0
    printf 'HEAD / HTTP/1.0\r\n\r\n' >&3
    read -r -t 5 line <&3
    [[ $line == "HTTP/1.1 "* ]]
)
