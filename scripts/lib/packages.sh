# shellcheck shell=bash
# The Debian packages that building, testing and running dosacor need, and their installation.

readonly kPackages=(build-essential g++ cmake ninja-build pkg-config libmariadb-dev libutf8proc-dev
  libgtest-dev mariadb-server mariadb-client)

# What the fuzz targets add: only the full test run and scripts/fuzz build them.
# shellcheck disable=SC2034  # read by the scripts that source this file
readonly kFuzzPackages=(clang libfuzzer-14-dev)

# Installs those of the packages given (kPackages when none are) that are missing, with apt-get as
# root or through sudo. The package lists are updated only when something is missing, so a ready
# machine is not touched.
install_missing_packages() {
  local missing=() package sudo=()
  local wanted=("$@")
  ((${#wanted[@]} > 0)) || wanted=("${kPackages[@]}")
  for package in "${wanted[@]}"; do
    [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) == "install ok installed" ]] ||
      missing+=("$package")
  done
  if ((${#missing[@]} == 0)); then
    return
  fi
  echo "missing: ${missing[*]}"
  if ((EUID != 0)); then
    command -v sudo >/dev/null || { echo "not root and no sudo: install them by hand" >&2; exit 1; }
    sudo=(sudo)
  fi
  "${sudo[@]}" apt-get update
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    "${missing[@]}"
}
