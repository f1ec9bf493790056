#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that a fresh Debian 12 needs nothing but scripts/install-deps.sh: makes a minimal root
# (mmdebstrap --variant=minbase, nothing else installed), puts a clean clone of the committed HEAD
# in /root/quorvel there (/root is private, as a user's checkout may be) and, chrooted, runs
# install-deps.sh, builds the Debian package with the README's commands on what that installed
# alone, then adds what install-deps.sh --tests installs and runs the package check on it;
# --tests adds the named tests, built as scripts/test.sh builds them. With --full it runs
# scripts/test.sh instead, every test (long on two cores).
#
#   check-fresh-root.sh [--full] [--tests "test_a test_b"] [--keep] [WORKDIR]
#
# WORKDIR (default: a new folder under /var/tmp) holds the root; --keep leaves it there afterwards.
# Needs root and Debian's mirror.
set -euo pipefail
cd "$(dirname "$0")/.."

full=0 keep=0 work= tests=
usage() { echo "usage: $0 [--full] [--tests \"test_a test_b\"] [--keep] [WORKDIR]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case $1 in
    --full) full=1 ;;
    --keep) keep=1 ;;
    --tests) [ $# -ge 2 ] || usage; tests=$2; shift ;;
    -*) usage ;;
    *) work=$1 ;;
  esac
  shift
done
[[ "$tests" =~ ^[a-z0-9_\ ]*$ ]] || usage
[ "$(id -u)" -eq 0 ] || { echo "$0: needs root (mmdebstrap, chroot)" >&2; exit 2; }

bash scripts/install-deps.sh --tests
src=$PWD
head=$(git -C "$src" rev-parse HEAD)
[ -n "$work" ] || work=$(mktemp -d /var/tmp/quorvel-fresh.XXXXXX)
mkdir -p "$work"
root=$work/root
[ ! -e "$root" ] || { echo "$0: $root exists already" >&2; exit 2; }

cleanup() {
  # Every mount was made in a private mount namespace and is gone with it; refuse to delete
  # anything still mounted all the same.
  if [ "$keep" = 0 ] && ! findmnt -rn -o TARGET | grep -q "^$root/"; then
    rm -rf "$work"
  else
    echo "the root is kept in $root"
  fi
}
trap cleanup EXIT

echo "-- making a minimal Debian 12 root in $root"
mmdebstrap --quiet --variant=minbase bookworm "$root" http://deb.debian.org/debian

echo "-- a clean clone of $head in /root/quorvel"
git clone --quiet --no-hardlinks "$src" "$root/root/quorvel"
git -C "$root/root/quorvel" checkout --quiet --detach "$head"
rm -rf "$root/root/quorvel/.git"
cp /etc/resolv.conf "$root/etc/resolv.conf"

if [ "$full" = 1 ]; then
  inside='bash scripts/test.sh'
else
  # The README's Installing command on what building needs alone, then the package check on what
  # it made, with the tools of the checks. The check runs the launcher's test build, which the
  # same Release tree makes.
  inside='bash scripts/install-deps.sh
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
    cmake --build build -j2 --target quorvel-package quorvel-launcher-answering
    bash scripts/install-deps.sh --tests
    version=$(sed -n "s/^CMAKE_PROJECT_VERSION:STATIC=//p" build/CMakeCache.txt)
    bash tests/check_package.sh "$PWD" "$PWD/build" "$version" "$PWD/build/bin/quorvel-launcher-answering"'
  if [ -n "$tests" ]; then
    inside+="
    cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON -DQUORVEL_PACKAGE_BUILD_DIR=\$PWD/build
    cmake --build build-test -j2 --target $tests
    ctest --test-dir build-test --output-on-failure -R '^(${tests// /|})\$'"
  fi
fi

echo "-- inside the root: ${inside//$'\n'/;}"
# A private mount namespace: /proc, /sys and /dev for the root, gone when the check ends.
unshare --mount --propagation private bash -euo pipefail -c '
  root=$1 inside=$2
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  # A clean login environment: nothing of the caller leaks in.
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -euo pipefail -c "set -x; cd /root/quorvel; $inside"
' check "$root" "$inside"
echo "fresh root: all passed"
