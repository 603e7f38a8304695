#!/usr/bin/env bash
# Installs what building tovralib needs, on Debian: the toolchain and the
# system libraries, and for the tests and benchmarks their Python packages.
#
#   scripts/install-deps.sh          everything: build, tests, docs, benchmarks
#   scripts/install-deps.sh demo     what `make demo` needs: the build alone
#
# Idempotent: prints nothing when everything is already present. Otherwise
# one line a step; a step that fails prints its whole output and stops.
set -euo pipefail

PROFILE=${1:-all}
case "$PROFILE" in
  all|demo) ;;
  *) echo "usage: $0 [all|demo]" >&2; exit 2 ;;
esac

# The build: compilers, cmake and the libraries the runtime links.
DEB_PACKAGES=(
  build-essential cmake pkg-config ninja-build
  libmpdec-dev libyajl-dev libpcre2-dev libxml2-dev libxslt1-dev
  libdbus-1-dev zlib1g-dev picojson-dev
)
PY_PACKAGES=()
if [ "$PROFILE" = all ]; then
  # The tests: GoogleTest, the sanitizers and fuzzers (clang), the private network namespace,
  # the D-Bus and locale tests, and the Python test tools.
  DEB_PACKAGES+=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev iproute2 util-linux
                 locales dbus-daemon python3-venv)
  PY_PACKAGES+=(pytest scikit-build-core cryptography ijson jeepney lxml)
  # The asyncio tests, the type checks (stubs, examples, demo), the documentation and its chart,
  # and the wheel and source distribution builds.
  PY_PACKAGES+=(pytest-asyncio mypy typing_extensions sphinx myst-parser matplotlib build)
  # The command-line tool's tables and progress bars (the cli extra).
  PY_PACKAGES+=(rich)
  # Comparisons of the Python client benchmark only (bench/client_py_bench.py): never needed at
  # run time.
  DEB_PACKAGES+=(redis-server)
  PY_PACKAGES+=(redis hiredis msgpack)
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes PIP_ROOT_USER_ACTION=ignore

# step DESCRIPTION COMMAND...: runs COMMAND with its output kept aside; prints one line, or on
# failure that line and the whole output, and stops.
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT
step() {
  local what=$1
  shift
  if "$@" >"$LOG" 2>&1; then
    echo "install-deps: $what"
  else
    local status=$?
    echo "install-deps: $what FAILED (status $status):" >&2
    cat "$LOG" >&2
    exit "$status"
  fi
}

missing_debs() {
  local p
  for p in "${DEB_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

has_candidate() {
  apt-cache policy "$1" 2>/dev/null | grep -q 'Candidate: [0-9]'
}

# Debian 12 does not ship libmpdec-dev; take it from Debian 13 for this one install.
install_mpdec_from_trixie() {
  local trixie=/etc/apt/sources.list.d/tovralib-trixie.list
  echo "deb http://deb.debian.org/debian trixie main" | $SUDO tee "$trixie" >/dev/null
  $SUDO apt-get update -qq &&
    $SUDO apt-get install -y -qq -t trixie libmpdec-dev libmpdec4
  local status=$?
  $SUDO rm -f "$trixie"
  $SUDO apt-get update -qq
  return $status
}

mapfile -t missing < <(missing_debs)
if [ "${#missing[@]}" -gt 0 ]; then
  step "package lists updated" $SUDO apt-get update -qq
  if printf '%s\n' "${missing[@]}" | grep -qx libmpdec-dev && ! has_candidate libmpdec-dev; then
    step "libmpdec-dev installed from Debian 13" install_mpdec_from_trixie
  fi
  mapfile -t missing < <(missing_debs)
  if [ "${#missing[@]}" -gt 0 ]; then
    step "installed ${missing[*]}" \
      $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi

if [ "$PROFILE" = all ]; then
  # Tests of locale-independent number text need a locale whose decimal point
  # is a comma.
  if ! locale -a 2>/dev/null | grep -qi '^it_IT\.utf-\?8$'; then
    step "generated the it_IT.UTF-8 locale" $SUDO localedef -i it_IT -f UTF-8 it_IT.UTF-8
  fi
fi

PYTHON=${PYTHON:-python3}
missing_py=()
for p in "${PY_PACKAGES[@]}"; do
  "$PYTHON" -m pip show -q "$p" >/dev/null 2>&1 || missing_py+=("$p")
done
if [ "${#missing_py[@]}" -gt 0 ]; then
  step "pip installed ${missing_py[*]}" \
    "$PYTHON" -m pip install -q --disable-pip-version-check "${missing_py[@]}"
fi
