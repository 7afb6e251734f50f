#!/usr/bin/env bash
# The quickest way to see tqlog work. Sets up what is missing, builds into
# build/, starts the demo host (examples/demo_host.cpp), which logs from a few
# modules and threads into the shared-memory ring in asynchronous mode, and
# watches it with tqlogctl: list, modules, a level change taking effect, tail,
# tail -f, dump. Then it ends the host cleanly. Runs without any input.
#
#   bash scripts/demo.sh
#
# For the run it writes build/bin/TQLogConf.ini (ring sink, asynchronous
# mode) beside libtqlog.so, and puts back whatever was there before when it
# ends. The dump it makes stays in build/demo/ring.log.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

echo "=== building into build/"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target tqlog tqlogctl demo_host

bin=build/bin
ctl=$bin/tqlogctl
ini=$bin/TQLogConf.ini
work=$(mktemp -d)
host_pid=""
follow_pid=""

saved_ini=""
if [ -f "$ini" ]; then
  saved_ini=$work/TQLogConf.ini.saved
  cp "$ini" "$saved_ini"
fi

cleanup() {
  if [ -n "$follow_pid" ] && kill -0 "$follow_pid" 2>/dev/null; then
    kill -INT "$follow_pid" 2>/dev/null || true
    wait "$follow_pid" 2>/dev/null || true
  fi
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    kill -TERM "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
  fi
  if [ -n "$saved_ini" ]; then cp "$saved_ini" "$ini"; else rm -f "$ini"; fi
  rm -rf "$work"
}
trap cleanup EXIT

cat > "$ini" <<'EOF'
[global]
default_appender=0
asyncmode=1
[appender]
buffer_max_size=4
EOF
echo "=== $ini"
cat "$ini"

# Shows a tqlogctl command, then runs it.
ctl() {
  echo
  echo "\$ tqlogctl $*"
  "$ctl" "$@"
}

# Lines of the ring that match a pattern, counted.
count_lines() {
  "$ctl" tail "$host_pid" -n all | grep -c -- "$1" || true
}

echo
echo "=== starting the demo host"
"$bin/demo_host" --stop-file "$work/stop" --seconds 300 >"$work/host.out" 2>&1 &
host_pid=$!
for _ in $(seq 1 100); do
  "$ctl" modules "$host_pid" >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 1
cat "$work/host.out"

ctl list
ctl modules "$host_pid"

echo
echo "=== a level change takes effect at once"
echo "DEBUG lines of Net in the ring so far: $(count_lines '^\[DEBUG Net')"
ctl level "$host_pid" Net debug
sleep 1.5
echo "DEBUG lines of Net in the ring now:    $(count_lines '^\[DEBUG Net')"
ctl tail "$host_pid" --module net -n 3
ctl level "$host_pid" all warn
sleep 0.3
infos=$(count_lines '^\[INFO ')
sleep 1.5
echo "INFO lines in the ring: $infos just after the change, $(count_lines '^\[INFO ') 1.5 s later"
ctl level "$host_pid" all info
ctl disable "$host_pid" Db
ctl modules "$host_pid"
ctl enable "$host_pid" Db

sleep 1
ctl tail "$host_pid" -n 8
echo "(the last 8 of $("$ctl" tail "$host_pid" -n all --oneline | wc -l) records kept in the ring)"
ctl tail "$host_pid" -n 2 -o json

mkdir -p build
rm -rf build/demo
ctl dump "$host_pid" build/demo/ring.log
echo "build/demo/ring.log: $(wc -l <build/demo/ring.log) lines, the first three:"
head -n 3 build/demo/ring.log

echo
echo "=== following the ring while the host shuts down"
echo "\$ tqlogctl tail $host_pid -f -n 0"
"$ctl" tail "$host_pid" -f -n 0 >"$work/follow.out" 2>&1 &
follow_pid=$!
sleep 1
touch "$work/stop"
host_status=0
wait "$host_pid" || host_status=$?
host_pid=""
follow_status=0
wait "$follow_pid" || follow_status=$?
follow_pid=""
tail -n 4 "$work/follow.out"
tail -n 1 "$work/host.out"

if [ "$host_status" -ne 0 ] || [ "$follow_status" -ne 0 ]; then
  echo "demo: the host ended with $host_status, tail -f with $follow_status" >&2
  exit 1
fi
echo
echo "Done: the host ended cleanly. Try it yourself: start build/bin/demo_host and"
echo "run build/bin/tqlogctl --help."
