#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UBSan into build-test/ and runs every test,
# the check of the Debian package (made from the Release tree build/) among them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --tests
# test_package makes the Debian package in the Release tree of run.sh, build/.
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON -DQUORVEL_PACKAGE_BUILD_DIR="$PWD/build"
cmake --build build-test -j2
exec ctest --test-dir build-test --output-on-failure
