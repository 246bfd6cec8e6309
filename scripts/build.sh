#!/usr/bin/env bash
# Configures and builds the program, its libraries, tests and benchmarks in
# build/ (the program's folder). Extra arguments go to the configure step.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$here/build" -j"$(nproc)"
