#!/usr/bin/env bash
# Installs the packages, builds everything and runs every test with CTest.
# Exits non-zero when any step or test fails.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh"
cd "$here/build"
ctest --output-on-failure -j"$(nproc)" --timeout 600
