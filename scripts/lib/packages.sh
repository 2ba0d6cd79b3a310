# shellcheck shell=bash
# The Debian packages that building, testing and running dosacor need, and their installation.

readonly kPackages=(build-essential g++ cmake ninja-build pkg-config libmariadb-dev libutf8proc-dev
  libssl-dev zlib1g-dev libgtest-dev nlohmann-json3-dev mariadb-server mariadb-client openssl)

# What building the Debian package needs on top (dpkg-shlibdeps, and `file`, with which CPack finds
# the binaries to give it), and what checking the package needs besides.
# shellcheck disable=SC2034  # used by the scripts that source this file
readonly kPackagingPackages=(dpkg-dev file)
# shellcheck disable=SC2034
readonly kPackageCheckPackages=(lintian man-db groff-base systemd)
# The cluster tests' servers (scripts/test-cluster): the Galera provider, and rsync with a tool
# that lists listening sockets (ss), with which a joining node receives its copy of the data.
# shellcheck disable=SC2034
readonly kClusterPackages=(galera-4 rsync iproute2)

# What makes the MySQL test server's chroot (scripts/test-mysql): the server itself comes from
# Debian's unstable suite, inside it.
# shellcheck disable=SC2034
readonly kMysqlPackages=(debootstrap)

# The browser in which the tests open the HTML report page (headless, offline).
# shellcheck disable=SC2034
readonly kBrowserPackages=(chromium)

# What the fuzz targets add: only the full test run and scripts/fuzz build them.
# shellcheck disable=SC2034
readonly kFuzzPackages=(clang libfuzzer-14-dev)

# install_missing_packages [PACKAGE...]: installs those of the given packages (by default
# kPackages) that are missing, with apt-get as root or through sudo. The package lists are updated
# only when something is missing, so a ready machine is not touched.
install_missing_packages() {
  local missing=() package sudo=()
  (($# > 0)) || set -- "${kPackages[@]}"
  for package in "$@"; do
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
