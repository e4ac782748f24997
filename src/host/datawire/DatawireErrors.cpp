/*
 * Turns Datawire return codes and status names into the table's five-digit codes and the texts
 * operators see. TableCode shifts raw codes below 1000 by 50000 before any lookup, so 11 and 50011
 * find the same row. Lookups are linear scans of constant tables. A code not listed falls back to
 * a fixed text, and a status name not listed falls back to 50050.
 */
#include "host/datawire/DatawireErrors.h"

#include "base/TextFormat.h"

namespace halvex {

namespace {

struct CodeText {
    int32_t code;
    const char* text;
};

constexpr CodeText kErrorTexts[] = {
    {50001, "Invalid Datawire ID (DID) Specified"},
    {50002, "Invalid Packet ID Specified (Datawire)"},
    {50003, "Invalid Destination IP (Datawire)"},
    {50004, "Invalid Destination Port (Datawire)"},
    {50005, "Invalid Data Length (Datawire)"},
    {50006, "Invalid Session ID (Datawire)"},
    {50007, "Socket Error(Datawire)"},
    {50008, "Network or Bad Address (Datawire)"},
    {50009, "Send Error (Datawire)"},
    {50010, "Receive Error (Datawire)"},
    {50011, "Response Timed Out (DataWire)"},
    {50012, "Insane Packet (Datawire)"},
    {50013, "Authentication Error Check DID MID TID"},
    {50014, "NULL Query (Datawire)"},
    {50015, "NULL Response (Datawire)"},
    {50016, "Server Not Available (Datawire)"},
    {50030, "System is Out of Memory! (Datawire)"},
    {50035, "Invalid Service Name (Datawire)"},
    {50037, "Session Already Exists (Datawire)"},
    {50038, "Service Discovery Unavailable (Datawire)"},
    {50039, "Internal Error (Datawire)"},
    {50040, "The Host Service is not in service (Datawire)"},
    {50041, "XML Error From Datawire - Check TIDS(Parameters)"},
    {50042, "HTTP Error\t(Datawire)"},
    {50043, "Internet Error (Datawire)"},
    {50044, "Bad Url Error (Datawire)"},
    {50045, "No Service (Datawire)"},
    {50046, "XML (Parser) Error From Datawire - Check TIDS(Parameters)"},
    {50047, "Overflow on Request (Datawire)"},
    {50048, "Bad Response (Datawire)"},
    {50049, "Package Stopped (Datawire)"},
    {50050, "Other Error  (Datawire)"},
    {50051, "Overflow on Response (Datawire)"},
    {50052, "Internet Timeout (Datawire)"},
    {50053, "Send Error from Datawire"},
    {50054, "Receive error From Datawire"},
    {50200, "Host is Busy (Datawire)"},
    {50201, "Host is not Available (Datawire)"},
    {50202, "Unable To Connect Host (Datawire)"},
    {50203, "Host Disconnected (Datawire)"},
    {50204, "Unknown Host Com Error (Datawire)"},
    {50205, "No Response (Datawire)"},
    {50206, "Unable To Send (Datawire)"},
    {50999, "TimeStamp Expired (Datawire)"},
};

struct StatusRow {
    const char* statusCode;
    int32_t code;
};

// Status names are compared exactly, case included, so "timeout" is not "Timeout" and maps to
// 50050.
constexpr StatusRow kStatusCodes[] = {
    {"AuthenticationError", 50013}, {"UnknownServiceID", 50040}, {"PackageWasStopped", 50049},
    {"WrongSessionContext", 50006}, {"Timeout", 50011},          {"XMLError", 50041},
    {"OtherError", 50050},
};

constexpr int32_t kOtherError = 50050;

// A raw return code (below 1000) as the table lists it.
int64_t TableCode(int32_t code) { return code < 1000 ? static_cast<int64_t>(code) + 50000 : code; }

}  // namespace

// The switch tests the shifted code, so a raw 48 counts as in doubt just as 50048 does.
bool IsInDoubtDatawireCode(int32_t code) {
    switch (TableCode(code)) {
        case 50008:
        case 50011:
        case 50203:
        case 50204:
        case 50205:
        case 50206:
        case kDatawireBadResponse: return true;
        default: return false;
    }
}

// The text shows the code as passed, not the shifted one. 11 gives "DW:11 Response Timed Out
// (DataWire)"; 50100 gives "DW:50100 Unknown Datawire Error".
std::string DatawireErrorText(int32_t code) {
    const int64_t lookedUp = TableCode(code);
    const char* text = "Unknown Datawire Error";
    for (const CodeText& row : kErrorTexts)
        if (row.code == lookedUp) text = row.text;
    return FormatText("DW:%d %s", code, text);
}

int32_t DatawireStatusCode(const std::string& statusCode) {
    for (const StatusRow& row : kStatusCodes)
        if (statusCode == row.statusCode) return row.code;
    return kOtherError;
}

}  // namespace halvex
