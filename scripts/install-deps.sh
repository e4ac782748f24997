#!/usr/bin/env bash
# Installs the Debian packages the build needs, and only those that are missing,
# so that a second run on a prepared machine costs a few dpkg queries.
set -euo pipefail

packages=(cmake g++ make pkg-config libssl-dev libsqlite3-dev libgtest-dev libgmock-dev
          libbenchmark-dev libcli11-dev libncurses-dev libsystemd-dev openssl python3-cryptography
          systemd dpkg-dev jq curl libcpp-httplib-dev chromium tmux clang clang-tidy ccache scdoc lintian man-db)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
