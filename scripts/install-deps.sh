#!/usr/bin/env bash
# Installs what building and testing tovralib needs: Debian packages for the
# toolchain and the system libraries, and the Python packages of the tests and
# benchmarks. Idempotent; prints nothing when everything is already present.
set -euo pipefail

DEB_PACKAGES=(
  build-essential cmake pkg-config ninja-build
  libmpdec-dev libyajl-dev libpcre2-dev libxml2-dev libxslt1-dev
  libdbus-1-dev zlib1g-dev picojson-dev libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev iproute2 util-linux locales
  dbus-daemon python3-venv
)
PY_PACKAGES=(pytest scikit-build-core cryptography ijson jeepney lxml)
# The asyncio tests, the type checks (stubs, examples, demo), the documentation and its chart,
# and the wheel and source distribution builds.
PY_PACKAGES+=(pytest-asyncio mypy typing_extensions sphinx myst-parser matplotlib build)
# The command-line tool's optional tables and progress bars (its tests cover both outputs).
PY_PACKAGES+=(rich)
# Comparisons of the Python client benchmark only (bench/client_py_bench.py): never needed at
# run time.
DEB_PACKAGES+=(redis-server)
PY_PACKAGES+=(redis hiredis msgpack)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes PIP_ROOT_USER_ACTION=ignore

missing_debs() {
  local p
  for p in "${DEB_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

has_candidate() {
  apt-cache policy "$1" 2>/dev/null | grep -q 'Candidate: [0-9]'
}

mapfile -t missing < <(missing_debs)
if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  # Debian 12 does not ship libmpdec-dev; take it from Debian 13 for this one install.
  if printf '%s\n' "${missing[@]}" | grep -qx libmpdec-dev && ! has_candidate libmpdec-dev; then
    trixie=/etc/apt/sources.list.d/tovralib-trixie.list
    echo "deb http://deb.debian.org/debian trixie main" | $SUDO tee "$trixie" >/dev/null
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq -t trixie libmpdec-dev libmpdec4 >/dev/null
    $SUDO rm -f "$trixie"
    $SUDO apt-get update -qq
  fi
  mapfile -t missing < <(missing_debs)
  if [ "${#missing[@]}" -gt 0 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
fi

# Tests of locale-independent number text need a locale whose decimal point
# is a comma.
if ! locale -a 2>/dev/null | grep -qi '^it_IT\.utf-\?8$'; then
  echo "install-deps: generating the it_IT.UTF-8 locale"
  $SUDO localedef -i it_IT -f UTF-8 it_IT.UTF-8
fi

PYTHON=${PYTHON:-python3}
missing_py=()
for p in "${PY_PACKAGES[@]}"; do
  "$PYTHON" -m pip show -q "$p" >/dev/null 2>&1 || missing_py+=("$p")
done
if [ "${#missing_py[@]}" -gt 0 ]; then
  echo "install-deps: pip installing ${missing_py[*]}"
  "$PYTHON" -m pip install -q --disable-pip-version-check "${missing_py[@]}"
fi
