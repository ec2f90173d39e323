#!/usr/bin/env bash
# Builds a fuzzer with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs it on a copy of its committed corpus.
#   scripts/fuzz.sh [mcp_message_fuzzer | agent_request_fuzzer]   (default: the first)
#   FUZZ_SECONDS   how long to run (default 60)
#   BUILD_DIR      build folder (default build-fuzz)
# New inputs that reach new code are left in $BUILD_DIR/<fuzzer>-corpus; a crash is
# written beside it as crash-*, which then belongs in the committed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

fuzzer=${1:-mcp_message_fuzzer}
case "$fuzzer" in
  mcp_message_fuzzer) folder=tests/MCP; seeds=tests/data/mcp-fuzz; max_len=4096 ;;
  agent_request_fuzzer) folder=tests/AgentShared; seeds=tests/data/agent-request-fuzz; max_len=65536 ;;
  *) echo "Unknown fuzzer: $fuzzer" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh --fuzz

build_dir=${BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLORY_SANITIZE=ON -DQUILLORY_BUILD_FUZZERS=ON -DQUILLORY_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" --parallel 3 --target "$fuzzer"

corpus="$build_dir/$fuzzer-corpus"
mkdir -p "$corpus"
cp -n "$seeds"/* "$corpus"/
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
"$build_dir/$folder/$fuzzer" -max_total_time="${FUZZ_SECONDS:-60}" -max_len="$max_len" \
  -artifact_prefix="$build_dir/" "$corpus"
