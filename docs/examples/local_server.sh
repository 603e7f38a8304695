#!/bin/sh
# A local server started in the background from a shell, used, and stopped.
set -e
data=${1:-./tovra-data}
export TOVRA_ADMIN_PASSWORD=${TOVRA_ADMIN_PASSWORD:-choose-one}  # a new folder's password
python=${PYTHON:-python3}

# It serves until SIGTERM or Ctrl-C; its one line says where it listens.
$python -m tovralib.server --data "$data" --port 0 > "$data.line" &
server=$!
for i in $(seq 100); do [ -s "$data.line" ] && break; sleep 0.1; done
cat "$data.line"        # tovralib local server on 127.0.0.1:PORT, data folder DIR
[ -s "$data.line" ] || { kill "$server"; exit 1; }
port=$(sed 's/.*:\([0-9]*\),.*/\1/' "$data.line")

TOVRA_PORT=$port TOVRA_PASSWORD=$TOVRA_ADMIN_PASSWORD $python -m tovralib databases

kill "$server"          # SIGTERM: a clean stop, exit status 0
wait "$server"
rm "$data.line"
