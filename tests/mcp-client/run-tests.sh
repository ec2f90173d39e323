#!/usr/bin/env bash
# Runs the SDK client tests (ctest calls this): installs the pinned packages from the
# committed lockfile into WORK_DIR and runs node's test runner there, so the source
# folder stays untouched. Exit 77 (skipped) when no Node.js 20 or later is installed, and,
# with QUILLORY_SKIP_WITHOUT_REGISTRY=1, when npm cannot reach the registry to install.
#   run-tests.sh WORK_DIR [TEST_FILE...]   (default: every *.test.mjs)
set -euo pipefail

source_dir=$(cd "$(dirname "$0")" && pwd)
work_dir=$1
shift

if ! command -v node > /dev/null || ! command -v npm > /dev/null; then
  echo "Skipped: Node.js and npm are not installed."
  exit 77
fi
major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$major" -lt 20 ]; then
  echo "Skipped: needs Node.js 20 or later, found $(node --version)."
  exit 77
fi

mkdir -p "$work_dir"
cp "$source_dir/package.json" "$source_dir/package-lock.json" "$source_dir"/*.test.mjs "$work_dir/"
rm -rf "$work_dir/support"
cp -r "$source_dir/support" "$work_dir/support"
cd "$work_dir"
if ! npm ci --no-audit --no-fund --loglevel=error --cache "$work_dir/.npm-cache"; then
  if [ "${QUILLORY_SKIP_WITHOUT_REGISTRY:-}" = 1 ] && ! npm ping --cache "$work_dir/.npm-cache" > /dev/null 2>&1; then
    echo "Skipped: npm could not reach the package registry to install the pinned packages (npm ping failed)."
    exit 77
  fi
  exit 1
fi
if [ "$#" -gt 0 ]; then
  node --test "$@"
else
  node --test ./*.test.mjs
fi
