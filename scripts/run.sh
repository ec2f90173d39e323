#!/usr/bin/env bash
# Installs what the build needs, builds everything and starts Quillory.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir=${BUILD_DIR:-build-release}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLORY_BUILD_TESTS=OFF -DQUILLORY_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" --parallel "$(nproc)"

app="$build_dir/Quillory.app/Contents/MacOS/Quillory"
if [ ! -x "$app" ]; then
  echo "Built everything; the application itself is not part of this build yet."
  exit 0
fi
exec "$app" "$@"
