#!/usr/bin/env bash
# Remakes docs/status-page.png, the README's picture of the status page: a server in a
# fresh working directory under demo-run/screenshot/ with discovery and pings through
# halvex-hostsim, three approved sales and a declined one from a lane, then headless
# Chromium loads "/" and saves what it shows. Needs chromium (Debian's package).
# BUILD=<dir> uses the programs of another build directory (default: the optimised one of
# scripts/demo.sh, built when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD:-build-release}

if [ ! -x "$build/halvex-server" ]; then
  scripts/install-deps.sh
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DHALVEX_TESTS=OFF -DHALVEX_BENCH=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" >/dev/null
fi
server="$root/$build/halvex-server"
pos="$root/$build/halvex-pos"
hostsim="$root/$build/halvex-hostsim"
sim_port=9543 client_port=9500 status_port=9580

work="$root/demo-run/screenshot"
rm -rf "$work"
mkdir -p "$work/hostsim" "$work/server"
cd "$work/hostsim"
"$hostsim" --listen 127.0.0.1,127.0.0.2,127.0.0.3 --discover 127.0.0.2,127.0.0.3 --port "$sim_port" \
  --ping-ms 127.0.0.2=40 --ping-ms 127.0.0.3=15 --ca-file ca.pem > hostsim.out 2>&1 &
sim_pid=$!
pid=
cleanup() {
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid" || true
  kill -TERM "$sim_pid" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 1 100); do grep -q "halvex-hostsim ready" hostsim.out && break; sleep 0.1; done

cd "$work/server"
printf 'instance_name = HalvexScreenshot\nclient_port = %s\nstatus_port = %s\ndatawire_port = %s\ntrusted_ca_file = %s\n' \
  "$client_port" "$status_port" "$sim_port" "$work/hostsim/ca.pem" > halvex.conf
chmod 600 halvex.conf
"$server" --set-param 1=123456789012345 2=00000001 3=DEMODATAWIREID 19="Demo Deli" 20=2 22='01$02' \
  5=127.0.0.1 6=127.0.0.1 10=N >/dev/null
"$server" --service &
pid=$!
for _ in $(seq 1 100); do
  grep -qF "Interfaces initialized successfully." MOVAREL_LOGS/*.log 2>/dev/null && break
  sleep 0.1
done

sale() {  # invoice, amount (the simulator declines amounts ending .01)
  "$pos" --port "$client_port" --wait 30 TStream=Transaction TranType=Credit TranCode=Sale \
    MerchantID=123456789012345 ClientID=LANE01 InvoiceNo="$1" RefNo="$1" AcctNo=4111111111111111 ExpDate=1230 \
    Purchase="$2" >/dev/null
}
sale 3001 10.00
sale 3002 24.00
sale 3003 10.01
sale 3004 7.00
sleep 1.5  # the page reads the batch at most once a second

chromium --headless --no-sandbox --disable-gpu --no-first-run --hide-scrollbars \
  --user-data-dir="$work/browser" --window-size=1000,740 --screenshot="$root/docs/status-page.png" \
  "http://127.0.0.1:$status_port/" 2>/dev/null
echo "docs/status-page.png written"
