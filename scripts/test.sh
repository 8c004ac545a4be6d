#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test suite with the
# services the tests need (display, session bus with keyring, PostgreSQL).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
source scripts/test-services.sh
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300
