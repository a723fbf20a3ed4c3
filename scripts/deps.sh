#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Extra package names may be given as arguments (the demo adds the codecs).
set -euo pipefail
packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev
          libopencv-core-dev libopencv-imgproc-dev libopencv-calib3d-dev
          libopencv-photo-dev libopencv-imgcodecs-dev "$@")
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
