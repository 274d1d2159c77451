#!/usr/bin/env bash
# Installs what building, testing and running the bench needs on Debian 12.
# Only missing packages are installed; apt needs root, so sudo is used when we are not.
set -euo pipefail

packages=(
    cmake g++ ninja-build
    qt6-base-dev qt6-base-dev-tools libqt6serialport6-dev
    fonts-dejavu-core fonts-dejavu-extra
)
if [ "${1:-}" = "--run" ]; then
    packages+=(xvfb xauth)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
