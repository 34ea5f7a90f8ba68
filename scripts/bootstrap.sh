#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, when missing.
set -euo pipefail
# What building the two programs needs: all that `make demo` installs (--demo). qeltool's
# sql and export hand the files to the system's SQLite.
build=(cmake ninja-build g++ make libncurses-dev libsqlite3-dev)
# jq edits dumps in the qeltool tests, and the sqlite3 shell reads back what export wrote;
# dpkg-dev computes the Debian package's dependencies;
# clang-tools has the static analyser (scan-build); clang with its libFuzzer runtime builds
# the fuzz targets that every test run runs briefly; ccache lets the gate's builds share
# what they compile alike and keeps what a rerun would compile again.
pkgs=("${build[@]}" libgtest-dev libgmock-dev tmux python3 ncurses-term clang-format git jq sqlite3 dpkg-dev strace procps clang-tools clang libclang-rt-14-dev ccache)
case "${1:-}" in
  --demo) pkgs=("${build[@]}") ;;
  --deb) pkgs=("${build[@]}" dpkg-dev) ;;
  --bench) pkgs+=(valgrind libbenchmark-dev python3-pyte) ;;
  # gcovr turns the coverage build's counts into line and branch figures (make coverage).
  --coverage) pkgs+=(gcovr) ;;
  # stress-ng keeps every processor busy while make soak runs the end-to-end tests.
  --soak) pkgs+=(stress-ng) ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "bootstrap: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get -o DPkg::Lock::Timeout=600 update -q
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
