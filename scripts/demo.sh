#!/usr/bin/env bash
# Builds the agent and the stand-ins, then runs the agent against the bundled
# simulated site: a private redis-server, the local server, message proxy and
# monitor server stand-ins, all on loopback. Stops after DEMO_SECONDS (default 60)
# or on Ctrl-C, and prints what the agent did.
#
#   DEMO_SECONDS=300 bash scripts/demo.sh
#   DEMO_REDIS_PORT=16379 (default)   DEMO_METRICS_PORT=19108 (default)   DEMO_DIR=build/demo (default)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh

seconds=${DEMO_SECONDS:-60}
redis_port=${DEMO_REDIS_PORT:-16379}
metrics_port=${DEMO_METRICS_PORT:-19108}
build_dir=${ORV_BUILD_DIR:-build}
demo_dir=$(realpath -m "${DEMO_DIR:-$build_dir/demo}")

echo "== Building the agent and the stand-ins"
# The same configuration as scripts/test.sh, so the two share one build directory.
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake_args+=(-G Ninja)
fi
cmake -S . -B "$build_dir" "${cmake_args[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc 2>/dev/null || echo 2)" --target zenk-monitor-agent zenk-standins
agent="$root/$build_dir/src/zenk-monitor-agent"
standins="$root/$build_dir/tools/zenk-standins"

rm -rf "$demo_dir"
mkdir -p "$demo_dir/redis"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

echo "== Starting redis-server on 127.0.0.1:$redis_port (data in $demo_dir/redis, not persisted)"
redis-server --port "$redis_port" --bind 127.0.0.1 --dir "$demo_dir/redis" --save "" \
  --appendonly no --logfile "$demo_dir/redis/redis.log" &
pids+=($!)
for _ in $(seq 100); do
  redis-cli -p "$redis_port" ping >/dev/null 2>&1 && break
  sleep 0.1
done

echo "== Starting the stand-ins (sample site: tools/sites/sample-site.json)"
"$standins" all --site tools/sites/sample-site.json --scenario tools/sites/sample-scenario.json \
  --requests-log "$demo_dir/monitor-requests.jsonl" >"$demo_dir/standins.log" 2>&1 &
standins_pid=$!
pids+=($standins_pid)

echo "demo-agent-0001" >"$demo_dir/uid"
echo "agent@example.com" >"$demo_dir/email"
echo "demo-password" >"$demo_dir/password"
cat >"$demo_dir/config.json" <<JSON
{
    "system": {
        "queuesdbfile": "$demo_dir/queues.db",
        "pidfile": "$demo_dir/zenk-monitor-agent.pid",
        "uidfile": "$demo_dir/uid"
    },
    "proxy": { "address": "127.0.0.1", "output_port": 15556, "input_port": 15555 },
    "local_server": { "protocol": "http", "address": "127.0.0.1:18080", "timeout": 10 },
    "monitor_server": {
        "protocol": "http", "address": "127.0.0.1", "port": 18081, "timeout": 10,
        "events_package_size": 50,
        "emailfile": "$demo_dir/email", "passwordfile": "$demo_dir/password"
    },
    "redis": { "host": "127.0.0.1", "port": $redis_port, "password": "" },
    "events": { "device_low_battery": { "set_battery_level": 20, "clear_battery_level": 30 } },
    "modules": { "additional_modules": [] },
    "metrics": { "address": "127.0.0.1:$metrics_port" }
}
JSON

# The live view: what the agent loaded into Redis, what the site's message proxy
# published, and what the monitor-server stand-in received and accepted.
redis7() { redis-cli -p "$redis_port" -n 7 "$@"; }
show_site() {
  # Loaded once the anchors are in and nothing has changed for half a second.
  local before=-1 now
  for _ in $(seq 600); do
    now=$(redis7 dbsize 2>/dev/null || echo 0)
    [ "$(redis7 scard anchors:set 2>/dev/null || echo 0)" != "0" ] && [ "$now" = "$before" ] && break
    before=$now
    sleep 0.5
  done
  echo "$(date +%T.%3N)  redis: site loaded into database 7:" \
    "$(redis7 scard companies:set) companies, $(redis7 scard projects:set) projects," \
    "$(redis7 scard locations:set) locations, $(redis7 scard sublocations:set) sublocations," \
    "$(redis7 scard anchors:set) anchors, $(redis7 scard nodes:set) nodes, $(redis7 scard trackables:set) trackables"
  for anchor in $(redis7 smembers anchors:set | sort); do
    printf '              anchor %-7s %-26s in %-17s responsive %s\n' "$anchor" \
      "\"$(redis7 hget "anchors:$anchor:data" name)\"" "$(redis7 hget "anchors:$anchor:data" sublocation_uid)" \
      "$(redis7 hget "anchors:$anchor:data" is_responsive)"
  done
}
show_traffic() {
  # Ends with the stand-ins, once they have printed their last line.
  tail -n +1 -F --pid="$standins_pid" "$demo_dir/standins.log" 2>/dev/null |
    grep --line-buffered -E '^[0-9:.]+  (monitor server: (GET|POST|PUT) |proxy: published #notify)|^  -> ' |
    sed -u -E \
      -e 's/^([0-9:.]+)  monitor server: ([A-Z]+ [^ ]+) .* -> (.*)$/\1  monitor server received \2 -> \3/' \
      -e 's/^([0-9:.]+)  monitor server: ([A-Z]+ [^ ]+) -> (.*)$/\1  monitor server received \2 -> \3/' \
      -e 's/^([0-9:.]+)  proxy: published #notify (.{0,110}).*$/\1  proxy published #notify \2.../' \
      -e 's/^  -> /                -> /'
}

echo "== Running zenk-monitor-agent -c $demo_dir/config.json for ${seconds}s (Ctrl-C stops it earlier)"
echo "   it logs to syslog (journalctl -t zenk-monitor-agent where a journal runs)"
echo "   the monitor server first hears from it after about 20 s: login at 10 s, delivery every 10 s"
echo
"$agent" -c "$demo_dir/config.json" 2>"$demo_dir/agent-stderr.log" &
agent_pid=$!
show_site &
pids+=($!)
show_traffic &
traffic_pid=$!
pids+=($traffic_pid)
stop_agent() { kill -TERM "$agent_pid" 2>/dev/null || true; }
trap stop_agent INT
end=$((SECONDS + seconds))
while kill -0 "$agent_pid" 2>/dev/null && [ $SECONDS -lt $end ]; do
  sleep 1
done
# The agent's own view, while it still runs: its status command and the
# metrics of the backlog and of the deliveries.
echo
echo "== zenk-monitor-agent --status (running)"
"$agent" --status -c "$demo_dir/config.json" || true
metrics=$(curl -s --max-time 2 "http://127.0.0.1:$metrics_port/metrics" || true)
stop_agent
set +e
wait "$agent_pid"
agent_exit=$?
set -e
trap cleanup EXIT
# The last delivery at stop reaches the live view before the summary.
sleep 0.5

echo
echo "== What the agent did"
echo "exit code after SIGTERM: $agent_exit"
echo "pid file: $(cat "$demo_dir/zenk-monitor-agent.pid" 2>/dev/null) (agent pid was $agent_pid)"
echo "Redis database 7 (the site context): $(redis7 dbsize) keys, layout version $(redis7 get version)"
echo "  agent start time: $(redis7 hget agent start_time)"
echo "  anchor anc-04 after the scenario's rename: \"$(redis7 hget anchors:anc-04:data name)\""
echo "  sublocation added by the scenario: sub-wh-cold in Redis: $(redis7 exists sublocations:sub-wh-cold:data)"
echo "Queue database $demo_dir/queues.db: $(stat -c %s "$demo_dir/queues.db" 2>/dev/null || echo 0) bytes"
kill -INT "$standins_pid" 2>/dev/null || true
wait "$standins_pid" 2>/dev/null || true
wait "$traffic_pid" 2>/dev/null || true
echo "Stand-ins: $(grep -E 'monitor server: [0-9]+ requests' "$demo_dir/standins.log" | sed -E 's/^[0-9:.]+  //')"
echo "           $(grep -E 'local server: [0-9]+ requests' "$demo_dir/standins.log" | sed -E 's/^[0-9:.]+  //')"
echo "Full output: $demo_dir/standins.log; monitor-server requests: $demo_dir/monitor-requests.jsonl"
echo
echo "== The agent's metrics before the stop (http://127.0.0.1:$metrics_port/metrics): backlog and deliveries"
grep -E '^zenk_agent_(queue_items|queue_bytes|queue_oldest_age_seconds|quarantined_items|deliveries_total|last_delivery_timestamp_seconds|logins_total|mode)' \
  <<<"$metrics" || echo "(the metrics endpoint did not answer)"
echo
echo "== zenk-monitor-agent --status (stopped)"
set +e
"$agent" --status -c "$demo_dir/config.json"
echo "exit code: $? (3: not running)"
set -e
exit "$agent_exit"
