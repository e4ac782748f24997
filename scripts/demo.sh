#!/usr/bin/env bash
# Sets up what is missing, builds the server optimised, and shows it at work in a fresh
# working directory under demo-run/: stored merchant parameters, a service start with a
# real service discovery through TLS against halvex-hostsim, sales authorised by the
# simulated host, the simulator's record of what it received checked against the host
# records and envelopes, a BatchClose settling the batch with the simulated host, the
# daily log, a sale whose answer the host lost reversed at the host, the single-instance
# rule, the refusals, a clean stop, and the dial backup
# link on the simulator's modem: a sale over dial only and a sale that falls back to dial.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build build-release -j"$(nproc)" >/dev/null
server="$root/build-release/halvex-server"
pos="$root/build-release/halvex-pos"
hostsim="$root/build-release/halvex-hostsim"
sim_port=9443
modem_port=9470  # COM 1 with serial_device_format rfc2217://127.0.0.1:947%d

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
mkdir -p demo-run/store demo-run/unset demo-run/critical demo-run/hostsim demo-run/dial demo-run/fallback
store="$root/demo-run/store"
simdir="$root/demo-run/hostsim"

step "Start halvex-hostsim: Datawire discovery, ping and the authorisation host over TLS on 127.0.0.1 and 127.0.0.2, and a modem on 127.0.0.1:$modem_port"
cd "$simdir"
"$hostsim" --listen 127.0.0.1,127.0.0.2 --port "$sim_port" --ping-ms 127.0.0.1=40 --ping-ms 127.0.0.2=10 \
  --modem-port "$modem_port" --ca-file ca.pem --journal journal.jsonl > hostsim.out 2>&1 &
sim_pid=$!
trap 'kill -TERM "$sim_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do grep -q "halvex-hostsim ready" hostsim.out && break; sleep 0.1; done
sed 's/^/   /' hostsim.out

printf 'instance_name = HalvexDemo\nclient_port = 9400\nstatus_port = 9480\ndatawire_port = %s\ntrusted_ca_file = %s\n' \
  "$sim_port" "$simdir/ca.pem" > "$store/halvex.conf"
chmod 600 "$store/halvex.conf"

step "Store the demo merchant parameters (validated as a whole set)"
cd "$store"
"$server" --set-param 1=123456789012345 2=00000001 3=DEMODATAWIREID 19="Demo Deli" 20=2 22='01$02' \
  5=127.0.0.1 6=127.0.0.1 10=N
echo "A bad value is refused and nothing is stored:"
"$server" --set-param 14=3 || echo "   (exit status $?)"
"$server" --set-lane 01="Front counter"
"$server" --show-lanes | sed 's/^/   /'
"$server" --show-params | sed 's/^/   /'

step "Start the server in service mode (service discovery and ping through the simulator)"
"$server" /started_as_service &
pid=$!
wait_for_log "$store" "Interfaces initialized successfully."
kill -0 "$pid" && echo "halvex-server is running (pid $pid)"

step "A lane sends a Sale, an AuthOnly, a Balance, a debit Sale with cash back and a VoidSale, then a Return, a VoiceAuth, a VoidReturn of that Return, a BatchSummary and a ServerVersion"
cat > "$root/demo-run/requests.txt" <<'REQUESTS'
# Sale of 10.00, authorised by the host
TStream=Transaction
TranType=Credit
TranCode=Sale
MerchantID=123456789012345
ClientID=LANE01
InvoiceNo=1000
RefNo=1000
AcctNo=4111111111111111
ExpDate=1230
Purchase=10.00

# Authorisation only of 42.00
TStream=Transaction
TranType=Credit
TranCode=AuthOnly
MerchantID=123456789012345
ClientID=LANE01
InvoiceNo=1004
RefNo=1004
AcctNo=5454545454545454
ExpDate=1130
Purchase=42.00

# Balance enquiry (the simulator answers the card's last four digits as whole units)
TStream=Transaction
TranType=Credit
TranCode=Balance
MerchantID=123456789012345
ClientID=LANE01
InvoiceNo=1005
RefNo=1005
AcctNo=4111111111111111
ExpDate=1230
Purchase=0.00

# Debit sale of 20.00 with 5.00 cash back
TStream=Transaction
TranType=Debit
TranCode=Sale
MerchantID=123456789012345
ClientID=LANE01
InvoiceNo=1006
RefNo=1006
Track2=4111111111111111=3012101
Purchase=20.00
CashBack=5.00
PINBlock=0123456789ABCDEF
DervdKey=FFFF9876543210E00001

# Void of the Sale above (completed against the batch with the Sale's approval code, the
# first the simulator gives; the reversal worker then gives the approval back at the host)
TStream=Transaction
TranType=Credit
TranCode=VoidSale
MerchantID=123456789012345
ClientID=LANE01
InvoiceNo=1000
RefNo=1000
AcctNo=4111111111111111
ExpDate=1230
AuthCode=000001
Purchase=10.00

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
"$pos" --port 9400 --trace LANE01 --wait 40 --file "$root/demo-run/requests.txt" | sed 's/^/   /'

step "What the simulator received (its journal), checked against the host records and envelopes"
journal="$simdir/journal.jsonl"
jq -r '"   \(.kind) to \(.host) DID=\(.did) ServiceID=\(.serviceId) ClientRef=\(.clientRef) -> \(.payload | gsub("\u001c"; "<FS>"))"' "$journal"
# Every authorisation record starts "E." + the merchant's last 12 + the terminal's last 6
# digits, travels in an envelope with the stored Datawire ID and service 116, and is
# answered once; the server logged one host response for each.
# The VoidSale gave the Sale's approval back: its credit reversal is one more record.
wait_for_log "$store" "Completed Reversal (on Attempt# 1)"
header="E.$(printf 123456789012345 | tail -c 12)$(printf 00000001 | tail -c 6)"
records=$(jq -s '[.[] | select(.kind == "Transaction")] | length' "$journal")
reversals=$(jq -s '[.[] | select(.kind == "Transaction" and .rule == "reversal")] | length' "$journal")
matching=$(jq -s --arg h "$header" '[.[] | select(.kind == "Transaction" and .did == "DEMODATAWIREID" and .serviceId == "116" and (.payload | startswith($h)))] | length' "$journal")
logged=$(cat "$store"/MOVAREL_LOGS/*.log | grep -c "RESPONSE from FDMS ->")
echo "   $records authorisation records received ($reversals of them the void's reversal), $matching with the merchant's header, DID and service; $logged host responses in the server's log"
[ "$records" -eq 5 ] && [ "$reversals" -eq 1 ] && [ "$matching" -eq "$records" ] && [ "$logged" -eq "$records" ] && echo "   journal and host records match"

step "A BatchClose settles the open batch with the simulated settlement host"
cat > "$root/demo-run/close.txt" <<'REQUESTS'
TStream=Admin
TranType=Administrative
TranCode=BatchClose
MerchantID=123456789012345
ClientID=LANE01
REQUESTS
"$pos" --port 9400 --trace LANE01 --wait 40 --file "$root/demo-run/close.txt" > "$root/demo-run/close.out"
for element in TextResponse BatchNo BatchItemCount NetBatchTotal ControlNo; do
  printf '   %-15s %s\n' "$element" "$(grep -o "<$element>[^<]*" "$root/demo-run/close.out" | tail -1 | cut -d'>' -f2)"
done
echo "   The settlement as the simulator received it (card numbers masked by its journal):"
jq -r 'select(.kind == "InitiateSession" or .kind == "SessionTransaction") | "   \(.kind) -> \(.payload | gsub("\u001c"; "<FS>")) => \(.answer | gsub("\u001c"; "<FS>"))"' "$journal"
# Uploaded: the debit sale (20.00 + 5.00 cash back) and the voice authorisation (20.00); the
# voided sale and the voided return are not, the authorisation only stays held.
fs=$'\x1c'
want_header="E.12345678901234500000001${fs}@@@@${fs}98"
want_trailer="B.99${fs}@@A\`${fs}99${fs}002${fs}00004500"
sent_header=$(grep -o 'START SETTLE (header) to FDMS -> \[.*\]' "$store"/MOVAREL_LOGS/*.log | tail -1 | sed 's/^.*-> \[//; s/\]$//')
sent_trailer=$(jq -r 'select(.kind == "SessionTransaction" and (.payload | startswith("B.99"))) | .payload' "$journal" | tail -1)
details=$(jq -s '[.[] | select(.kind == "SessionTransaction" and (.payload | startswith("B.95")))] | length' "$journal")
[ "$sent_header" = "$want_header" ] && [ "$sent_trailer" = "$want_trailer" ] && [ "$details" -eq 1 ] &&
  echo "   header, one detail message of two records and the trailer (count 002, total 00004500) match byte for byte"

step "A sale whose answer the host loses (.99: the host approves it, then closes the connection): the lane gets 4003, the server reverses it"
"$pos" --port 9400 --wait 40 TStream=Transaction TranType=Credit TranCode=Sale MerchantID=123456789012345 \
  ClientID=LANE01 InvoiceNo=3001 RefNo=3001 AcctNo=4111111111111111 ExpDate=1230 Purchase=15.99 |
  grep -E '<(CmdStatus|DSIXReturnCode|TextResponse)>' | sed 's/^/   /'
wait_for_log "$store" "Completed Reversal (on Attempt# 1) for this Transaction Acct:4111... PurchAmt:1599"
grep -hE 'Reversal.*PurchAmt:1599' "$store"/MOVAREL_LOGS/*.log | sed 's/^/   | /'
echo "   What the simulator received for 15.99: the sale it approved and the reversal that gave it back"
jq -r 'select(.kind == "Transaction" and (.payload | test("\u001c(11|31)\u001c1599\u001c"))) | "   \(.rule) -> \(.payload | gsub("\u001c"; "<FS>") | .[0:60])... => \(.answer | gsub("\u001c"; "<FS>"))"' "$journal"

step "The status page, the health check and the metrics on 127.0.0.1:9480 (read-only, loopback)"
echo "   /healthz: HTTP $(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:9480/healthz)"
echo "   POST /metrics: HTTP $(curl -s -o /dev/null -w '%{http_code}' -X POST http://127.0.0.1:9480/metrics)"
echo "   / (title): $(curl -s http://127.0.0.1:9480/ | grep -o '<h1 id="title">[^<]*' | cut -d'>' -f2 | sed 's/&gt;/>/g')"
curl -s http://127.0.0.1:9480/metrics |
  grep -E '^halvex_(requests_total|host_exchanges_total|answer_latency_seconds_count|host_round_trip_seconds_count|tls_handshakes_total|up|batch_items|build_info|reversals_pending|settlement_in_doubt)'  |
  sed 's/^/   /'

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

step "Dial only (TRANSPORT METHOD 2): a sale authorised over the simulated modem"
cd "$root/demo-run/dial"
{ grep -v '^client_port' "$store/halvex.conf"; printf 'client_port = 9401\nserial_device_format = rfc2217://127.0.0.1:947%%d\n'; } > halvex.conf
chmod 600 halvex.conf
"$server" --set-param 1=123456789012345 2=00000001 3=DEMODATAWIREID 19="Demo Deli" 20=1 5=127.0.0.1 6=127.0.0.1 \
  10=N 14=2 15=1 17=5551234 >/dev/null
dial_sale() {  # invoice, amount
  "$pos" --port 9401 --wait 60 TStream=Transaction TranType=Credit TranCode=Sale MerchantID=123456789012345 \
    ClientID=LANE01 InvoiceNo="$1" RefNo="$1" AcctNo=4111111111111111 ExpDate=1230 Purchase="$2" |
    grep -o '<CmdStatus>[^<]*\|<TextResponse>[^<]*\|<AuthCode>[^<]*' | sed 's/^</   </'
}
"$server" --service &
pid=$!
wait_for_log . "Interfaces initialized successfully."
dial_sale 2001 11.00
echo "   The record as the simulated dial host received it (STX record ETX LRC; the LRC byte and its check):"
jq -r 'select(.route == "dial") | "   \(.kind) call \(.connection): \(.payload | gsub("\u001c"; "<FS>")) LRC \(.lrc) correct: \(.lrcOk) => \(.answer | gsub("\u001c"; "<FS>"))"' "$journal"
kill -TERM "$pid"; wait "$pid"

step "Datawire with dial backup (TRANSPORT METHOD 1): the Datawire hosts refuse, the sale goes over the modem"
# A working directory of its own, so that its log starts empty. The built-in transaction
# hosts (parameter 10 "Y") point at addresses where nothing listens.
cd "$root/demo-run/fallback"
{ cat "$root/demo-run/dial/halvex.conf"; printf 'datawire_host_1 = 127.0.0.5\ndatawire_host_2 = 127.0.0.6\n'; } > halvex.conf
chmod 600 halvex.conf
"$server" --set-param 1=123456789012345 2=00000001 3=DEMODATAWIREID 19="Demo Deli" 20=1 5=127.0.0.1 6=127.0.0.1 \
  10=Y 14=1 15=1 17=5551234 >/dev/null
"$server" --service &
pid=$!
wait_for_log . "Interfaces initialized successfully."
dial_sale 2002 12.00
grep -hF -e "FDMS/Datawire/Connect" MOVAREL_LOGS/*.log | tail -2 | sed 's/^/   | /'
echo "   Records received over the modem so far: $(jq -s '[.[] | select(.route == "dial" and .lrcOk)] | length' "$journal") (all with a correct LRC)"
kill -TERM "$pid"; wait "$pid"

kill -TERM "$sim_pid"; wait "$sim_pid" || true
trap - EXIT

step "Done. The working directories are under demo-run/."
