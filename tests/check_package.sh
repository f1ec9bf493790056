#!/usr/bin/env bash
# Builds the Debian package in a Release build folder and checks it as a user gets it: its files,
# its dependencies, the desktop entry and the AppStream metadata through their validators, the
# manual pages, and the programs unpacked into a temporary root, where quorvel-db runs and the
# launcher, pointed at an empty data folder, makes the database and starts the application there.
#
# lintian reads the package too and must find nothing to warn about.
#
#   check_package.sh SOURCE_DIR RELEASE_BUILD_DIR VERSION ANSWERING_LAUNCHER
#
# ANSWERING_LAUNCHER is the test build of the launcher whose question is answered from its first
# argument; it is put beside the installed programs, as the real launcher is.
set -euo pipefail
src=$1 release=$2 version=$3 answering=$4

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "-- $*"; }

step "building the package in $release"
mkdir -p "$release"
cmake -S "$src" -B "$release" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_SANITIZE=OFF >"$release/package-configure.log" 2>&1 \
  || { cat "$release/package-configure.log"; fail "configuring $release"; }
rm -f "$release"/quorvel_*.deb
cmake --build "$release" -j2 --target quorvel-package >"$release/package-build.log" 2>&1 \
  || { tail -50 "$release/package-build.log"; fail "building the package"; }
deb=$release/quorvel_${version}_amd64.deb
[ -f "$deb" ] || fail "no $deb; made: $(ls "$release"/*.deb 2>/dev/null)"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

step "control fields"
[ "$(dpkg-deb -f "$deb" Package)" = quorvel ] || fail "Package"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "Architecture"

step "file list"
dpkg-deb -c "$deb" | awk '{print $6}' | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^$' | sort >"$tmp/files"
outside=$(grep -vE '^/usr(/|$)' "$tmp/files" || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
id=org.quorvel.Quorvel
expected=(
  /usr/bin/quorvel /usr/bin/quorvel-db /usr/bin/quorvel-launcher /usr/bin/quorvel-payslips /usr/bin/quorvel-reports
  /usr/share/applications/$id.desktop
  /usr/share/metainfo/$id.metainfo.xml
  /usr/share/icons/hicolor/scalable/apps/$id.svg
  /usr/share/doc/quorvel/copyright /usr/share/doc/quorvel/changelog.gz
  /usr/share/quorvel/rates/2025.csv /usr/share/quorvel/rates/2026.csv
)
sizes=(16 22 24 32 48 64 128 256)
for s in "${sizes[@]}"; do expected+=("/usr/share/icons/hicolor/${s}x${s}/apps/$id.png"); done
# Every program has its manual page.
for program in $(grep '^/usr/bin/.' "$tmp/files"); do expected+=("/usr/share/man/man1/$(basename "$program").1.gz"); done
for f in "${expected[@]}"; do grep -qxF "$f" "$tmp/files" || fail "missing from the package: $f"; done

step "dependencies"
depends=$(dpkg-deb -f "$deb" Depends)
has_dep() { tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -qxF "$1"; }
# Libraries the programs link (found by shlibdeps): libmdb3 for the Access import, libcups2 for printing, libxlsxwriter4 for the Excel files, libpq5 for the office server...
for p in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libsqlite3-0 libmdb3 libcups2 libxlsxwriter4 libpq5; do
  has_dep "$p" || fail "Depends lacks $p: $depends"
done
# ...and what they load by name: the package that holds each file on this system must be a dependency.
qtplugins=/usr/lib/x86_64-linux-gnu/qt6/plugins
for f in $qtplugins/platforms/libqxcb.so $qtplugins/imageformats/libqjpeg.so \
         /usr/share/qt6/translations/qtbase_zh_TW.qm \
         /usr/share/fonts/truetype/arphic/uming.ttc /usr/share/fonts/truetype/arphic/ukai.ttc \
         /usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf \
         /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf; do
  owner=$(dpkg -S "$f" | head -1 | cut -d: -f1)
  has_dep "$owner" || fail "Depends lacks $owner, which holds $f: $depends"
done

step "lintian"
# Errors and warnings fail; what does not apply is overridden in the package, each with its reason.
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" || fail "lintian"

step "unpacking into a temporary root"
root=$tmp/root
dpkg-deb -x "$deb" "$root"

step "changelog"
# Its newest entry is the release being packaged: a new version needs its entry.
zcat "$root/usr/share/doc/quorvel/changelog.gz" >"$tmp/changelog"
[ "$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)" = "$version" ] \
  || fail "the changelog's newest entry is not $version"

step "desktop entry and AppStream metadata"
desktop=$root/usr/share/applications/$id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
key() { grep -m1 "^$1=" "$desktop" | cut -d= -f2-; }
[ "$(key Name)" = Quorvel ] || fail "Name"
[ "$(key 'Name\[zh_TW\]')" = "薪資管理系統" ] || fail "Name[zh_TW]"
tr ';' '\n' <<<"$(key Categories)" | grep -qx Office || fail "Categories lacks Office"
tr ';' '\n' <<<"$(key Categories)" | grep -qx Finance || fail "Categories lacks Finance"
[ "$(key Exec)" = quorvel-launcher ] || fail "Exec"
[ "$(key Icon)" = "$id" ] || fail "Icon"
metainfo=$root/usr/share/metainfo/$id.metainfo.xml
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "launchable"
grep -qF "<release version=\"$version\"" "$metainfo" || fail "release $version in the metadata"

step "icons"
for s in "${sizes[@]}"; do
  got=$(identify -format '%wx%h' "$root/usr/share/icons/hicolor/${s}x${s}/apps/$id.png")
  [ "$got" = "${s}x${s}" ] || fail "icon ${s}x${s} is $got"
done

step "manual pages"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  zcat "$page" | head -1 | grep -qF "Quorvel $version" || fail "$page does not carry version $version"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page: $warnings"
done

step "programs in the unpacked tree"
bin=$root/usr/bin
# Every program answers --version and --help on stdout without a display, and its manual page
# describes every option and subcommand its --help names.
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
for program in quorvel quorvel-db quorvel-payslips quorvel-reports quorvel-launcher; do
  [ "$("${nodisplay[@]}" "$bin/$program" --version)" = "$program $version" ] || fail "$program --version"
  usage=$("${nodisplay[@]}" "$bin/$program" --help) || fail "$program --help ended with status $?"
  grep -q -- --version <<<"$usage" || fail "$program --help does not name --version"
  manual=$(zcat "$root/usr/share/man/man1/$program.1.gz" | sed 's/\\-/-/g')
  for option in $(grep -oE -- '--[a-z0-9][a-z0-9-]*' <<<"$usage" | sort -u); do
    grep -qF -- "$option" <<<"$manual" || fail "the manual page of $program lacks $option, which its --help names"
  done
done
for command in $("$bin/quorvel-db" --help | sed -n '/^子命令/,/^$/s/^  \([a-z]\+\) .*/\1/p'); do
  grep -qE "^\.BI? $command( |\$)" <(zcat "$root/usr/share/man/man1/quorvel-db.1.gz") \
    || fail "the manual page of quorvel-db lacks the subcommand $command"
done
cp "$answering" "$bin/quorvel-launcher-answering"

# Runs a launcher with the data folder under $tmp/home and checks that its process becomes the
# installed application, working in that folder, and stays up.
export XDG_DATA_HOME=$tmp/home QT_QPA_PLATFORM=offscreen
folder=$XDG_DATA_HOME/quorvel
starts_app() {
  "$@" &
  local pid=$! exe= cwd=
  for _ in $(seq 1 1500); do
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null || true)
    if [ "$exe" = "$bin/quorvel" ]; then cwd=$(readlink "/proc/$pid/cwd"); break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.02
  done
  # The application never quits by itself: still up a moment later means it started; then end it.
  local up=0 rc=0
  sleep 1.5
  kill -0 "$pid" 2>/dev/null && up=1 && kill -TERM "$pid"
  wait "$pid" || rc=$?
  [ "$exe" = "$bin/quorvel" ] || fail "$* did not become $bin/quorvel (last seen: $exe)"
  [ "$cwd" = "$folder" ] || fail "the application ran in $cwd, not $folder"
  [ "$up" = 1 ] || fail "$* ended by itself with status $rc"
}

step "launcher, cancelled: nothing is made"
"$bin/quorvel-launcher-answering" cancel || fail "cancel ended with status $?"
[ -z "$(ls -A "$folder")" ] || fail "cancel left files: $(ls -A "$folder")"

step "launcher, empty data folder, answer 'empty database'"
starts_app "$bin/quorvel-launcher-answering" empty
# The application marks the database in use and makes the day's backup beside it when it starts.
held=$(cd "$folder" && LC_ALL=C ls -A | tr '\n' ' ')
[ "$held" = ".pexlyacc.mdb.inuse pexlyacc.mdb 備份 " ] || fail "data folder holds: $held"
[ "$(ls "$folder/備份" | grep -Ec '^pexlyacc_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6}\.mdb$')" = 1 ] \
  || fail "no backup made at start: $(ls -A "$folder/備份")"
[ "$(sqlite3 "$folder/pexlyacc.mdb" 'SELECT COUNT(*) FROM t_user; SELECT COUNT(*) FROM m_money;' | tr '\n' ' ')" = "0 0 " ] \
  || fail "the new database is not empty"

step "installed launcher with the database in place: no question, the application at once"
starts_app "$bin/quorvel-launcher"

echo "package $deb: all checks passed"
