#!/usr/bin/env bash
# Installs what building and testing need on a Debian 12 machine; cheap when already done.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libegl-dev
  libsodium-dev nlohmann-json3-dev libcurl4-openssl-dev libbrotli-dev libpng-dev zlib1g-dev libssl-dev libzip-dev
  minisign openssl desktop-file-utils
  xvfb xauth xdotool x11-utils xclip dbus dbus-x11 python3-dbusmock python3-xlib python3-gi gir1.2-dbusmenu-glib-0.4 openbox
  haskell-gtk-sni-tray-utils haskell-status-notifier-item-utils
  fonts-wqy-microhei python3-aiohttp shared-mime-info
  chromium
)
missing=()
# Node.js may come from elsewhere (its own package bundles npm); only Debian's if there is none.
command -v npm >/dev/null 2>&1 || pkgs+=(nodejs npm)
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# The fuzz targets' compiler and libFuzzer (scripts/fuzz.sh): optional, the run goes on without them.
fuzz_pkgs=(clang-16 libclang-rt-16-dev)
for p in "${fuzz_pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    echo "installing (optional, for fuzzing): ${fuzz_pkgs[*]}"
    $SUDO apt-get update -qq || true
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${fuzz_pkgs[@]}" >/dev/null ||
      echo "fuzzing packages not installed: the fuzz targets will be skipped"
    break
  fi
done
