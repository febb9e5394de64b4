#!/bin/sh
# Installs every Debian package that the build, the tests and the demo need.
# Quiet and quick when all of them are already present.
set -eu
PKGS="build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev
libbenchmark-dev libjson-c-dev libicu-dev libsodium-dev python3 python3-pytest
util-linux mount xz-utils postgresql e2fsprogs dosfstools mtools attr rsync
clang libclang-rt-dev"

missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages:$missing (run as root to install them)" >&2
    exit 1
fi
echo "install-deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing >/dev/null
