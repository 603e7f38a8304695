#!/usr/bin/env bash
# Runs a command inside a private network namespace whose only interface is
# loopback, so that nothing a test sends (discovery broadcasts included) can
# leave the machine. Where no namespace can be made, the command runs as it
# is and TOVRALIB_NETNS stays unset: tests that broadcast then skip.
set -euo pipefail
if [ "${TOVRALIB_NETNS:-}" = 1 ]; then exec "$@"; fi
inner='ip link set lo up && TOVRALIB_NETNS=1 exec "$@"'
for flags in -n -rn; do
  if unshare $flags true 2>/dev/null; then
    exec unshare $flags bash -c "$inner" bash "$@"
  fi
done
echo "in-netns: no private network namespace here; discovery tests will skip" >&2
exec "$@"
