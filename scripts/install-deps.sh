#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when missing.
set -euo pipefail
PKGS=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-qpa-plugins
      libcrypto++-dev rapidjson-dev libarchive-dev libasound2-dev alsa-utils libgtest-dev libgmock-dev
      libbenchmark-dev fonts-dejavu-core tar coreutils util-linux python3)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
