/*
 * The texts are inline constexpr pointers, so every file that includes this header shares one
 * definition of each. Several are printf-style formats, and each caller must pass arguments that
 * match their %s and %d slots in order. The rest hold no slot and can be logged or shown as they
 * stand.
 */
#pragma once

namespace halvex::hosttext {

// Fixed texts of the host link manager and the host worker, exactly as the log and the
// operator see them.

// Connects and failover.
inline constexpr const char* kNoHost = "FDMS/Datawire/Connect ERROR-> No (Discovered)Host To Use for Connection.";
// One %s, the same as the plain connect error below. The two differ only by the marker in
// parentheses.
inline constexpr const char* kTryingNextHost = "FDMS/Datawire/Connect (Trying Next Host) ERROR-> [%s]";
inline constexpr const char* kConnectError = "FDMS/Datawire/Connect ERROR-> [%s]";
// One %s for the host that was reached.
inline constexpr const char* kConnected = "Connected to [%s].";

// Ping and service discovery.
inline constexpr const char* kPingConnectError = "[PingServer] FDMS/Datawire/Connect ERROR-> [%s]";
// One %s each, like the connect errors above, with a prefix naming the discovery step.
inline constexpr const char* kDiscoveryTryingNext =
    "[ServiceDiscovery] FDMS/Datawire/Connect (Trying Next Host) ERROR-> [%s]";
inline constexpr const char* kDiscoveryConnectError = "[ServiceDiscovery] FDMS/Datawire/Connect ERROR-> [%s]";
// Both attempt texts have no slot and end in an unclosed parenthesis, so any text appended after
// them has to supply the closing one.
inline constexpr const char* kFirstAttempt = "1st Attempt (";
inline constexpr const char* kSecondAttempt = "2nd Attempt (";
// The trailing space keeps appended text separate. The failure text below ends the same way.
inline constexpr const char* kDiscoverySending = "SENDING (Service Discovery) to FDMS ";
inline constexpr const char* kDiscoveryDone =
    "SENDING (Service Discovery) to FDMS was Successful (discovered at LEAST one host)";
inline constexpr const char* kDiscoveryFailed = "SENDING (Service Discovery) to FDMS failed. ";

// Settlement sessions.
inline constexpr const char* kSettleHeader = "START SETTLE (header) to FDMS -> [%s]";
inline constexpr const char* kSendReceiveError = "FDMS/Datawire/SendReceive ERROR-> [%s]";
inline constexpr const char* kHeaderResponse = "FDMS RESPONSE (header) -> [%s]";
inline constexpr const char* kReconnecting = "Disconnecting and Reconnecting to satisfy HTTP Keep-Alive";
inline constexpr const char* kDetailSending = "BATCH DETAIL to FDMS -> [%s]";
inline constexpr const char* kDetailError =
    "FDMS/Datawire/SendReceive ERROR (causing EmptyTerminateSession To Be Sent)-> [%s]";
// No % sign appears, so these can pass through a formatter with no arguments.
inline constexpr const char* kDetailTerminate =
    "Sending Empty Terminate Session (SendBatchDetail)(response not to be evaluated) to FDMS.";
inline constexpr const char* kDetailResponse = "FDMS RESPONSE (detail) -> [%s]";
inline constexpr const char* kSettleTrailer = "COMPLETE SETTLE (trailer) to FDMS -> [%s]";
inline constexpr const char* kTrailerResponse = "FDMS RESPONSE (trailer) -> [%s]";
inline constexpr const char* kTrailerTerminate =
    "Sending Empty Terminate Session (EndBatchSettle)(response not to be evaluated) to FDMS.";

// Records never logged.
inline constexpr const char* kTruncated = "{Truncated}";

// The host worker.
inline constexpr const char* kCaption = "FDMS (Dozazirir)";
inline constexpr const char* kDialThreadNotStarted = "The dial link thread could not be started.";
// The embedded \r\n splits the text onto two lines wherever it is shown.
inline constexpr const char* kThreadNotStarted =
    "The Cardnet Processing thread could NOT be started.\r\nThis error is FATAL!";
// Two %s each: the record inside the brackets, then the text after "for".
inline constexpr const char* kSending = "SENDING to FDMS -> [%s] for %s";
inline constexpr const char* kResponse = "RESPONSE from FDMS ->[%s] for %s";
inline constexpr const char* kDatawireResponse = "RESPONSE from DATAWIRE ->[%s] for %s";
inline constexpr const char* kInterfaceResponse = "RESPONSE from CARDNET INTERFACE ->[%s] for %s";
inline constexpr const char* kDialReverseResponse =
    "RESPONSE (reverse handler)from CARDNET (Dial) INTERFACE ->[%s] for %s";
// One %d for the list item.
inline constexpr const char* kBadBatchItem = "Batch in Progress - Bad List Item %d Left For The Next Pass";
inline constexpr const char* kReasonDatawireError = "of specific error from datawire.";
inline constexpr const char* kReasonTimeout = "HostTimeoutOnResponse";
inline constexpr const char* kExchangeCut = "Server Shutting Down";

// Host replies that do not count: one naming another request, one that cannot be read.
inline constexpr const char* kForeignReply = "Datawire Reply Refused: its %s is not this request's (ClientRef %s).";
// One %s for the ClientRef.
inline constexpr const char* kUnreadableReply = "Unreadable Host Reply Refused (ClientRef %s).";
inline constexpr const char* kUnreadableDialReply = "Unreadable Response (Dial).";

// The dial route without a dial link: what a link whose modem never answers reports.
inline constexpr const char* kModemNoInitResponse = "Modem Failed - No Response to Init Command";

// The dial link.
inline constexpr const char* kDialInitCommand = "AT&FE0Q0V1&C1&Q6X4$F1&D2S7=23S12=4S25=8";
// The standard AT tone-dial prefix; the number to dial has to follow it.
inline constexpr const char* kDialCommand = "ATDT";
// The com-port texts take one %d for the port number.
inline constexpr const char* kCouldNotOpenPort = "Could not Open Com Port %d.";
inline constexpr const char* kDsrInactive =
    "DSR found Inactive on Com Port %d.\r\nMake Sure Movarel Device is Connected and Powered.";
// Ends with its own \r\n, unlike the other texts.
inline constexpr const char* kCtsInactive =
    "CTS found Inactive on Com Port %d.\r\nYou may have a defective COM Port.\r\nIf you are emulating a COM "
    "Port,(USB to Serial Converter or equivalent)\r\nthe emulation may not fully support Flow Control.\r\nFlow "
    "Control is required.\r\n";
inline constexpr const char* kTransmitFailed = "Com Port Transmit Failed!";
inline constexpr const char* kModemNoDialResponse = "Modem Failed - No Response to Dial Command";
inline constexpr const char* kFailedToConnect = "Failed To Connect.[%s]";
inline constexpr const char* kHangUpFailed = "Failed to Hang up Modem!";
inline constexpr const char* kLostCarrierBatch = "Lost Carrier During Batch Upload.";
inline constexpr const char* kDialTimeout = "Timeout on  Response (Dial).";
inline constexpr const char* kDialShuttingDown = "Dial Backup Server Shutting Down.";
inline constexpr const char* kLostCarrierResponse = "Lost Carrier Waiting for Response.";
inline constexpr const char* kBadLrc = "Bad LRC on Response NAK'd.";
inline constexpr const char* kDialProgress = "Starting Dial Backup Support...";
inline constexpr const char* kDialStoppingProgress = "Shutting down Dial Backup...";

// The start sequence.
inline constexpr const char* kDiscoveryProgress = "Doing Service Discovery to FDMS (Datawire) ...";
// Starts with \r\n, so it opens a new line after whatever text it follows.
inline constexpr const char* kRetryQuestion = "\r\n   Retry?";
inline constexpr const char* kStoppingProgress = "Shutting down FDMS (Datawire) Interface ...";

}  // namespace halvex::hosttext
