#!/usr/bin/env bash
# Installs the Debian packages Quorvel needs. Does nothing when all are present.
#
#   install-deps.sh           what building (the Debian package too) and running need
#   install-deps.sh --tests   that and what the tests and the checks use besides: a print server
#                             and a PostgreSQL server of their own, the package checks, X tools
set -euo pipefail
tests=0
case ${1:-} in
  '') ;;
  --tests) tests=1 ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac
pkgs=(
  build-essential cmake pkg-config librsvg2-bin file
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev
  libsqlite3-dev libxlsxwriter-dev zlib1g-dev mdbtools-dev libcups2-dev libpq-dev
  fonts-arphic-uming fonts-arphic-ukai fonts-liberation fonts-dejavu-core
  xvfb xauth
)
if [ "$tests" = 1 ]; then
  pkgs+=(
    qt6-5compat-dev sqlite3 python3-openpyxl mdbtools
    x11-apps x11-utils xdotool imagemagick poppler-utils
    lintian desktop-file-utils appstream man-db
    mmdebstrap git
    cups cups-daemon cups-client cups-filters
    postgresql
  )
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
SUDO=; [ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
