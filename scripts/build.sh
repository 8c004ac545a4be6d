#!/usr/bin/env bash
# Installs the dependencies and builds into build/ (Ninja, ccache): the targets named
# as arguments, or everything (every test and benchmark too) without any.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Clones in other folders (CI, worktrees) share the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" ${RIZAZO_CMAKE_ARGS:-}
if [ "$#" -gt 0 ]; then
  cmake --build build --target "$@"
else
  cmake --build build
fi
