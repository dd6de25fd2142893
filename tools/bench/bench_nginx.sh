# Sourced by the benchmarks' run.sh, after they set $repo: an optimised host build, a work
# folder removed on exit, and nginx on 127.0.0.1 serving $work/www.

# bench_work <name>: a fresh $work that nginx's worker can read; on exit nginx is stopped
# and the folder removed.
bench_work() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  chmod 755 "$work"
  trap bench_cleanup EXIT
}

bench_cleanup() {
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}

# bench_build <build folder> <target>...: a Release build, since the host preset's
# sanitizers would measure themselves.
bench_build() {
  local build=$1
  shift
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target "$@" -j2 >/dev/null
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# start_nginx <worker connections> <lines inside http {}>: nginx with its pid, logs and
# temporary files in $work; the lines name the servers and what is logged.
start_nginx() {
  mkdir -p "$work/logs"
  cat > "$work/nginx.conf" <<CONF
user $(id -un);
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections $1; }
http {
  sendfile on;
  client_body_temp_path $work/tmp_body;
  proxy_temp_path $work/tmp_proxy;
  fastcgi_temp_path $work/tmp_fastcgi;
  uwsgi_temp_path $work/tmp_uwsgi;
  scgi_temp_path $work/tmp_scgi;
$2
}
CONF
  nginx -p "$work" -c "$work/nginx.conf"
  sleep 0.5
}
