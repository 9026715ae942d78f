#!/usr/bin/env bash
# Builds the fuzz targets with clang-14 in build-fuzz/ and runs each for the
# given number of seconds (60 by default) on its seed corpus in fuzz/corpus/.
# New inputs go to build-fuzz/corpus/<target>; a crash, leak or disagreement
# stops the run and leaves its input in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
ORV_FUZZ=1 scripts/install-deps.sh
targets=(json_partial hash_contents notification local_server_answer monitor_server_answer configuration stored_text)

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DORV_FUZZ=ON -DORV_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j2 --target "${targets[@]/%/_fuzzer}"
for target in "${targets[@]}"; do
  echo "== ${target}: ${seconds} s"
  mkdir -p "build-fuzz/corpus/${target}"
  "build-fuzz/fuzz/${target}_fuzzer" -max_total_time="${seconds}" -print_final_stats=1 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix=build-fuzz/ "build-fuzz/corpus/${target}" "fuzz/corpus/${target}"
done
