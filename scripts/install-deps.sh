#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, test and run the agent.
# Does nothing when they are all present already. `--package-tools` adds the
# tools that check the package and the alert rules.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config binutils
  libcurl4-openssl-dev libzmq3-dev cppzmq-dev libhiredis-dev uuid-dev
  libsqlite3-dev libsqlitecpp-dev libjsoncpp-dev rapidjson-dev
  libboost-dev libboost-stacktrace-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev
  prometheus-cpp-dev libsystemd-dev curl libssl-dev openssl
  redis-server
)
# With --package-tools, also what checks the Debian package and the alert
# rules: lintian, hardening-check (devscripts) and promtool (prometheus).
if [ "${1:-}" = "--package-tools" ]; then
  packages+=(lintian devscripts prometheus)
fi
# The fuzz build (scripts/fuzz.sh): clang and libFuzzer.
if [ "${ORV_FUZZ:-0}" = 1 ]; then
  packages+=(clang-14 libfuzzer-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}; run as root to install them." >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
