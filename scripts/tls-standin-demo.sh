#!/bin/sh
# Runs the agent for 12 seconds against the stand-ins with an HTTPS monitor server signed by a private CA.
# Usage: scripts/tls-standin-demo.sh [build dir]; needs openssl and redis-server.
set -e
B=$(cd "${1:-build}" && pwd); D=$(mktemp -d)
cd $D
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=demo-ca -keyout ca.key -out ca.pem 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=monitor.demo -addext subjectAltName=DNS:monitor.demo -keyout server.key -out server.csr 2>/dev/null
openssl x509 -req -days 2 -copy_extensions copy -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem 2>/dev/null
redis-server --port 26391 --save "" --appendonly no --daemonize no >redis.log 2>&1 & R=$!
$B/tools/zenk-standins all --local-port 28080 --output-port 25556 --input-port 25555 --monitor-port 28443 \
  --tls-cert server.pem --tls-key server.key --quiet >standins.log 2>&1 & S=$!
printf 'demo-uid\n' > uid; printf 'agent@example.com\n' > email; printf 'secret\n' > password; chmod 600 uid email password
cat > config.json <<JSON
{"system": {"queuesdbfile": "$D/queues.db", "pidfile": "$D/agent.pid", "uidfile": "$D/uid"},
 "proxy": {"address": "127.0.0.1", "output_port": 25556, "input_port": 25555},
 "local_server": {"protocol": "http", "address": "127.0.0.1:28080", "timeout": 10},
 "monitor_server": {"protocol": "https", "address": "127.0.0.1", "port": 28443, "timeout": 10,
   "events_package_size": 100, "emailfile": "$D/email", "passwordfile": "$D/password",
   "tls_ca": "$D/ca.pem", "tls_server_name": "monitor.demo", "tls_min_version": "TLS12",
   "delivery_period": 1, "login_period": 1},
 "redis": {"host": "127.0.0.1", "port": 26391, "password": ""},
 "events": {"device_low_battery": {"set_battery_level": 20, "clear_battery_level": 30}},
 "modules": {"additional_modules": []}}
JSON
sleep 1
$B/src/zenk-monitor-agent -t -c config.json
$B/src/zenk-monitor-agent -c config.json & A=$!
sleep 12
kill -TERM $A; wait $A || true
kill -INT $S; wait $S || true
kill $R; wait $R || true
cat standins.log; rm -rf "$D"
