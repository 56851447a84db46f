#!/usr/bin/env bash
# Installs, with apt-get, the build tools and libraries that are not yet on the
# machine. Safe to run again; needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(build-essential cmake pkg-config libgtest-dev
          coinor-libcbc-dev coinor-libclp-dev coinor-libosi-dev
          coinor-libcgl-dev coinor-libcoinutils-dev)
if [ "${1:-}" = "--bench" ]; then packages+=(libbenchmark-dev); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
