#!/usr/bin/env bash
# Sets up what is missing, builds the server optimised, and shows it at work in a fresh
# working directory under demo-run/: stored merchant parameters, a service start, the
# daily log, the single-instance rule, the refusals, and a clean stop.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DHALVEX_TESTS=OFF -DHALVEX_BENCH=OFF >/dev/null
cmake --build build-release -j"$(nproc)" >/dev/null
server="$root/build-release/halvex-server"
pos="$root/build-release/halvex-pos"

step() { printf '\n== %s\n' "$*"; }
show_logs() { cat "$1"/MOVAREL_LOGS/*.log 2>/dev/null | grep -v '^----------$' | sed 's/^/   | /'; }
wait_for_log() {  # directory, text
  for _ in $(seq 1 100); do
    grep -qF "$2" "$1"/MOVAREL_LOGS/*.log 2>/dev/null && return 0
    sleep 0.1
  done
  echo "timed out waiting for: $2" >&2
  return 1
}

rm -rf demo-run
mkdir -p demo-run/store demo-run/unset demo-run/critical
store="$root/demo-run/store"
printf 'instance_name = HalvexDemo\nclient_port = 9400\n' > "$store/halvex.conf"
chmod 600 "$store/halvex.conf"

step "Store the demo merchant parameters (validated as a whole set)"
cd "$store"
"$server" --set-param 1=123456789012345 2=00000001 3=DEMODATAWIREID 19="Demo Deli" 20=2 22='01$02'
echo "A bad value is refused and nothing is stored:"
"$server" --set-param 14=3 || echo "   (exit status $?)"
"$server" --set-lane 01="Front counter"
"$server" --show-lanes | sed 's/^/   /'
"$server" --show-params | sed 's/^/   /'

step "Start the server in service mode"
"$server" /started_as_service &
pid=$!
wait_for_log "$store" "Interfaces initialized successfully."
kill -0 "$pid" && echo "halvex-server is running (pid $pid)"

step "A lane sends a Return, a VoiceAuth, a VoidReturn of that Return, a BatchSummary and a ServerVersion"
cat > "$root/demo-run/requests.txt" <<'REQUESTS'
# Return of 12.50 to a Visa card
TStream=Transaction
TranType=Credit
TranCode=Return
MerchantID=123456789012345
ClientID=LANE01
InvoiceNo=1001
RefNo=1001
AcctNo=4111111111111111
ExpDate=1230
Purchase=12.50

# Voice authorisation of 20.00 with the approval code given by phone
TStream=Transaction
TranType=Credit
TranCode=VoiceAuth
MerchantID=123456789012345
ClientID=LANE01
InvoiceNo=1002
RefNo=1002
AcctNo=5454545454545454
ExpDate=1130
AuthCode=654321
Purchase=20.00

# Void of the Return above
TStream=Transaction
TranType=Credit
TranCode=VoidReturn
MerchantID=123456789012345
ClientID=LANE01
InvoiceNo=1003
RefNo=1003
AcctNo=4111111111111111
ExpDate=1230
Purchase=12.50

TStream=Admin
TranType=Administrative
TranCode=BatchSummary
MerchantID=123456789012345
ClientID=LANE01

TStream=Admin
TranType=Administrative
TranCode=ServerVersion
MerchantID=123456789012345
ClientID=LANE01
REQUESTS
"$pos" --port 9400 --trace LANE01 --file "$root/demo-run/requests.txt" | sed 's/^/   /'

step "A second service instance is refused"
status=0; "$server" /started_as_service || status=$?
echo "second instance ended with status $status"

step "SIGHUP restarts the interfaces"
kill -HUP "$pid"
sleep 0.5

step "Stop it cleanly with SIGTERM"
kill -TERM "$pid"
wait "$pid"
echo "exit status $?"
echo "The daily log:"
show_logs "$store"

step "A working directory without stored parameters does not start its interfaces"
cd "$root/demo-run/unset"
cp "$store/halvex.conf" .
"$server" --service &
pid=$!
wait_for_log . "Configuration not Set!"
kill -TERM "$pid"; wait "$pid"
show_logs .

step "A recorded critical stop refuses the start with its stored reason"
cd "$root/demo-run/critical"
cp "$store/halvex.conf" "$store/MerchantParams.txt" .
reason='Batch 12 could not be closed - call support'
{ printf "\\x$(printf %02x ${#reason})"; printf '%s' "$reason"; } > CriticalInfo.Dat
"$server" --service &
pid=$!
wait_for_log . "$reason"
kill -TERM "$pid"; wait "$pid"
show_logs .

step "Done. The working directories are under demo-run/."
