#!/usr/bin/env bash
# Installs what is missing, builds, and runs the service: the message service in the
# background and the host with the library in the foreground. Ctrl-C stops both.
#
# Folders (the defaults of a user's session):
#   socket    $XDG_RUNTIME_DIR/tarn_ipc, else /tmp/tarn_ipc-<uid>   (TARN_IPC_RUNTIME_DIR moves it)
#   records   ${XDG_DATA_HOME:-~/.local/share}/Qorix/DeviceMgr/DeviceManager.db and DeviceList.db
#   registry  ${XDG_DATA_HOME:-~/.local/share}/qvregistry              (QV_REGISTRY_ROOT moves it)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake -S . -B build/run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDM_BUILD_TESTS=OFF -DDM_BUILD_BENCH=OFF > /dev/null
cmake --build build/run -j "$(nproc)" --target msgservice dm-host dm-peer dm-regwrite

# The service writes one byte to --ready-fd once its socket accepts connections, and closes it
# at once if it cannot start; a socket file alone may be a stale one of an earlier run.
ready=$(mktemp -u)
mkfifo -m 600 "$ready"
build/run/tools/msgservice/msgservice --ready-fd 3 3>"$ready" &
service=$!
stop() {
  rm -f "$ready"
  [ -n "${host:-}" ] && kill -TERM "$host" 2>/dev/null && wait "$host" 2>/dev/null
  kill -TERM "$service" 2>/dev/null && wait "$service" 2>/dev/null
}
trap stop EXIT
trap 'exit 0' INT TERM
if ! read -r -n 1 -t 10 _ < "$ready"; then
  echo "the message service is not ready; the host joins it once one runs" >&2
fi
rm -f "$ready"

echo "service running; in another terminal try: build/run/tools/peer/dm-peer set bound key1 '{\"deviceId\":\"key1\"}'"
build/run/tools/host/dm-host &
host=$!
wait "$host"
