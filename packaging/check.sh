#!/usr/bin/env bash
# Builds the Debian package from a tree that is already built (build/ unless
# a folder is given), checks it and tries it out:
#  - the desktop entry and the software-centre metadata pass
#    desktop-file-validate and appstreamcli validate --no-net;
#  - cpack -G DEB makes the package (nothing is compiled: the tree is built);
#  - lintian finds no error and no warning in it;
#  - the package is unpacked into a fresh temporary root, and the programs,
#    manual pages and bash completion found there are run.
# Any failure ends the script with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(cd "${1:-build}" && pwd)

# The checking tools (dpkg-dev and file are what cpack needs).
packages=(dpkg-dev file lintian desktop-file-utils appstream man-db bash)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

fail() {
  echo "packaging check: $*" >&2
  exit 1
}

# desktop-file-validate fails only on errors; its warnings count here too
# (its hints do not).
validate_desktop() {
  local out
  out=$(desktop-file-validate "$1" 2>&1) || fail "desktop-file-validate: $out"
  if grep -E ': (error|warning):' <<<"$out"; then fail "desktop-file-validate $1"; fi
}

echo "== validators on the source files"
validate_desktop app/tarvelle.desktop
metainfo=("$build_dir"/share/metainfo/*.metainfo.xml)
appstreamcli validate --no-net "${metainfo[@]}"

echo "== cpack -G DEB"
rm -f "$build_dir"/tarvelle_*.deb
(cd "$build_dir" && cpack -G DEB)
debs=("$build_dir"/tarvelle_*.deb)
[ ${#debs[@]} = 1 ] || fail "expected one package, found: ${debs[*]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6core6' || fail "Depends does not come from the linked libraries"

echo "== lintian"
# Root may run lintian here: the package is only read.
set +e
report=$(lintian --fail-on error,warning --display-level '>=info' --tag-display-limit 0 "$deb" 2>&1)
status=$?
set -e
report=$(grep -v '^running with root privileges' <<<"$report" || true)
[ -z "$report" ] || echo "$report"
echo "lintian: $(grep -c '^E:' <<<"$report" || true) errors, $(grep -c '^W:' <<<"$report" || true) warnings," \
     "$(grep -c '^I:' <<<"$report" || true) informational tags"
[ $status = 0 ] || fail "lintian reports errors or warnings"

echo "== contents"
dpkg-deb -c "$deb" | awk '{print $1, $6}'
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
for f in usr/bin/tarvelle usr/bin/tarvelle-cli \
         usr/share/man/man1/tarvelle.1.gz usr/share/man/man1/tarvelle-cli.1.gz \
         usr/share/applications/tarvelle.desktop usr/share/icons/hicolor/64x64/apps/tarvelle.png \
         usr/share/bash-completion/completions/tarvelle-cli usr/share/tarvelle/help/index.html \
         usr/share/doc/tarvelle/copyright usr/share/doc/tarvelle/changelog.gz; do
  [ -f "$root/$f" ] || fail "the package has no /$f"
done
[ -f "$root/usr/share/metainfo/$(basename "${metainfo[0]}")" ] || fail "the package has no metainfo file"
for b in tarvelle tarvelle-cli; do
  if readelf -d "$root/usr/bin/$b" | grep -E 'RPATH|RUNPATH'; then fail "$b keeps a library path"; fi
done

echo "== the unpacked programs"
# A home of their own: nothing the programs might write lands in the real one.
export HOME=$root/home XDG_CONFIG_HOME=$root/home/.config XDG_CACHE_HOME=$root/home/.cache \
       XDG_DATA_HOME=$root/home/.local/share
mkdir -p "$HOME"
cli=$root/usr/bin/tarvelle-cli
[ "$("$cli" --version)" = "tarvelle-cli $version" ] || fail "tarvelle-cli --version"
[ "$("$root/usr/bin/tarvelle" --version)" = "tarvelle $version" ] || fail "tarvelle --version"
"$root/usr/bin/tarvelle" --help | grep -q '^usage: tarvelle \[FOLDER\]' || fail "tarvelle --help"
fixture=$root/fixture
mkdir -p "$fixture/sub"
cp tests/fixtures/jpeg/rgb.jpg tests/fixtures/png/rgb8.png "$fixture/"
cp tests/fixtures/jpeg/rgb444.jpg "$fixture/sub/"
scan=$("$cli" scan "$fixture")
echo "$scan"
grep -qx '3 files scanned, 1 groups, 1 duplicates, 1 marked, 0 unreadable' <<<"$scan" || fail "tarvelle-cli scan"

# The manual pages render without a complaint from groff.
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

# The installed completion completes.
words=$(bash -c 'source "$1"; compopt() { :; }; COMP_WORDS=(tarvelle-cli scan --types jp); COMP_CWORD=3
                 _tarvelle_cli; echo "${COMPREPLY[*]}"' _ "$root/usr/share/bash-completion/completions/tarvelle-cli")
[ "$words" = "jpeg jp2" ] || fail "bash completion gave '$words'"

echo "== validators on the installed files"
validate_desktop "$root/usr/share/applications/tarvelle.desktop"
appstreamcli validate-tree --no-net "$root"

echo "packaging check: $(basename "$deb") passed"
