#!/usr/bin/env bash
# Builds the Debian package build/zulmo_<version>_<arch>.deb: a Release build of the four programs
# (no tests, no benchmarks) with Debian's hardening flags, installed by CPack with the desktop
# entry, icons, user unit, metainfo, manual pages and completion; then checks it with lintian,
# desktop-file-validate and appstreamcli. Exits non-zero when a check finds an error.
#   usage: scripts/package.sh          (JOBS sets the build's parallelism, default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh --package

build=$root/build/package
# The changelog's date, so two builds of one commit give the same package.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi
# Debian's hardening flags (fortified functions, stack protector, read-only relocations), without
# its -g and -O2: Release brings its own optimisation and the package is stripped anyway.
without_debug() { sed -E 's/(^| )-(g|O2)( |$)/ /g' <<<"$1"; }
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cflags=$(without_debug "$(dpkg-buildflags --get CFLAGS)")
cxxflags=$(without_debug "$(dpkg-buildflags --get CXXFLAGS)")
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DZULMO_WERROR=ON -DZULMO_BUILD_TESTS=OFF -DZULMO_BUILD_BENCHMARKS=OFF -DZULMO_BUILD_FUZZERS=OFF \
  -DZULMO_BUILD_GUI=ON -DCMAKE_C_FLAGS="$cppflags $cflags" -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" --parallel "${JOBS:-$(nproc)}"
rm -f "$build"/zulmo_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(find "$build" -maxdepth 1 -name 'zulmo_*.deb' -print -quit)
[ -n "$deb" ] || { echo "package.sh: cpack made no package" >&2; exit 1; }
rm -f "$root"/build/zulmo_*.deb
cp "$deb" "$root/build/"
deb=$root/build/$(basename "$deb")

# Every file a Linux install needs is in the package.
listing=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')
for path in /usr/bin/zulmo /usr/bin/zulmo-tray /usr/bin/zulmo-notes /usr/bin/zulmo-shortcuts \
  /usr/share/applications/zulmo.desktop /usr/share/icons/hicolor/scalable/apps/zulmo.svg \
  /usr/share/icons/hicolor/48x48/apps/zulmo.png /usr/lib/systemd/user/zulmo.service \
  /usr/share/metainfo/app.zulmo.Zulmo.metainfo.xml /usr/share/man/man1/zulmo.1.gz \
  /usr/share/man/man1/zulmo-notes.1.gz /usr/share/man/man1/zulmo-shortcuts.1.gz \
  /usr/share/bash-completion/completions/zulmo /usr/share/doc/zulmo/copyright; do
  grep -qx "$path" <<<"$listing" || { echo "package.sh: $path is not in the package" >&2; exit 1; }
done

desktop-file-validate "$root/packaging/zulmo.desktop"
appstreamcli validate --no-net --explain "$build/packaging/app.zulmo.Zulmo.metainfo.xml"
lintian --fail-on error --info "$deb"
echo "package: $deb"
