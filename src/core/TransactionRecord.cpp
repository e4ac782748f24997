/*
 * Converts a transaction to and from a text record of name=value lines, driven by one table that
 * maps each field name to a member pointer of one of four types. EncodeTransaction walks the table
 * in order and writes one line per field: strings escaped, booleans as 0 or 1, integers in
 * decimal. DecodeTransaction splits the text on newlines and unescapes each value. It then looks
 * the name up in the table and assigns the value through the matching member pointer, stopping at
 * the first malformed line or unknown name. Members absent from the table are never written or
 * read.
 */
#include "core/TransactionRecord.h"

#include <charconv>
#include <cstdint>
#include <variant>

namespace halvex {

namespace {

using FieldPointer =
    std::variant<std::string CTransaction::*, int32_t CTransaction::*, uint32_t CTransaction::*, bool CTransaction::*>;

// One table row: the name used in the record and the member it reads and writes, with its type
// carried by the variant alternative.
struct RecordField {
    const char* name;
    FieldPointer member;
};

// The request and answer frames stay out (a kept transaction is never answered again), and
// so does the card verification value, which is never kept after its authorisation.
const RecordField kFields[] = {
    {"returnCode", &CTransaction::returnCode},
    {"accountClass", &CTransaction::accountClass},
    {"status", &CTransaction::status},
    {"kind", &CTransaction::kind},
    {"tranCodeId", &CTransaction::tranCodeId},
    {"streamType", &CTransaction::streamType},
    {"userTraceData", &CTransaction::userTraceData},
    {"authCode", &CTransaction::authCode},
    {"tranCodeName", &CTransaction::tranCodeName},
    {"refNo", &CTransaction::refNo},
    {"invoiceNo", &CTransaction::invoiceNo},
    {"clientAddress", &CTransaction::clientAddress},
    {"account", &CTransaction::account},
    {"expDate", &CTransaction::expDate},
    {"cardData", &CTransaction::cardData},
    {"cardType", &CTransaction::cardType},
    {"cardholderName", &CTransaction::cardholderName},
    {"pinBlock", &CTransaction::pinBlock},
    {"derivedKey", &CTransaction::derivedKey},
    {"avsAddress", &CTransaction::avsAddress},
    {"avsZip", &CTransaction::avsZip},
    {"acqRefData", &CTransaction::acqRefData},
    {"merchantId", &CTransaction::merchantId},
    {"authorizeAmount", &CTransaction::authorizeAmount},
    {"cashBackAmount", &CTransaction::cashBackAmount},
    {"gratuityAmount", &CTransaction::gratuityAmount},
    {"purchaseAmount", &CTransaction::purchaseAmount},
    {"fsaPrescription", &CTransaction::fsaPrescription},
    {"fsaVision", &CTransaction::fsaVision},
    {"fsaDental", &CTransaction::fsaDental},
    {"fsaClinical", &CTransaction::fsaClinical},
    {"originalAuthorized", &CTransaction::originalAuthorized},
    {"recordNo", &CTransaction::recordNo},
    {"isSwiped", &CTransaction::isSwiped},
    {"hasZip", &CTransaction::hasZip},
    {"isDuplicateOverride", &CTransaction::isDuplicateOverride},
    {"hasCvv", &CTransaction::hasCvv},
    {"isContactless", &CTransaction::isContactless},
    {"allowPartialAuth", &CTransaction::allowPartialAuth},
    {"operatorId", &CTransaction::operatorId},
    {"memo", &CTransaction::memo},
    {"terminalId", &CTransaction::terminalId},
    {"laneKey", &CTransaction::laneKey},
    {"cvvResult", &CTransaction::cvvResult},
    {"avsResult", &CTransaction::avsResult},
    {"settleData", &CTransaction::settleData},
    {"originalToken", &CTransaction::originalToken},
    {"originalSettleData", &CTransaction::originalSettleData},
    {"isApproved", &CTransaction::isApproved},
    {"isCaptured", &CTransaction::isCaptured},
    {"isAdminSuccess", &CTransaction::isAdminSuccess},
    {"isPartialApproval", &CTransaction::isPartialApproval},
    {"hostErrorCode", &CTransaction::hostErrorCode},
    {"hostDate", &CTransaction::hostDate},
    {"hostTime", &CTransaction::hostTime},
    {"hostRequest", &CTransaction::hostRequest},
    {"hostResponse", &CTransaction::hostResponse},
    {"hostAuthCode", &CTransaction::hostAuthCode},
    {"responseRefNo", &CTransaction::responseRefNo},
    {"errorText", &CTransaction::errorText},
    {"responseText", &CTransaction::responseText},
    {"responseRecordNo", &CTransaction::responseRecordNo},
    {"balanceAmount", &CTransaction::balanceAmount},
    {"responseAcqRefData", &CTransaction::responseAcqRefData},
    {"accountToken", &CTransaction::accountToken},
    {"adminText", &CTransaction::adminText},
    {"batchNo", &CTransaction::batchNo},
    {"batchItemCount", &CTransaction::batchItemCount},
    {"netBatchTotal", &CTransaction::netBatchTotal},
    {"creditPurchaseCount", &CTransaction::creditPurchaseCount},
    {"creditPurchaseAmount", &CTransaction::creditPurchaseAmount},
    {"creditReturnCount", &CTransaction::creditReturnCount},
    {"creditReturnAmount", &CTransaction::creditReturnAmount},
    {"debitPurchaseCount", &CTransaction::debitPurchaseCount},
    {"debitPurchaseAmount", &CTransaction::debitPurchaseAmount},
    {"debitReturnCount", &CTransaction::debitReturnCount},
    {"debitReturnAmount", &CTransaction::debitReturnAmount},
    {"controlNo", &CTransaction::controlNo},
    {"queueId", &CTransaction::queueId},
    {"reversalAttempt", &CTransaction::reversalAttempt},
    {"useDialRetry", &CTransaction::useDialRetry},
    {"dialRecord", &CTransaction::dialRecord},
    {"dialFirstMessage", &CTransaction::dialFirstMessage},
    {"clientId", &CTransaction::clientId},
};

// Only backslash, newline, carriage return and NUL are escaped. A raw newline would end the record
// line early, and doubling the backslash keeps a literal backslash followed by n from reading back
// as a newline. For example, a, newline, b becomes the four characters a, backslash, n, b.
std::string Escaped(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\0': out += "\\0"; break;
            default: out += c;
        }
    }
    return out;
}

// Reverses Escaped. It fails on a trailing lone backslash or on a backslash before any other
// character, so the text x followed by one backslash is rejected.
bool Unescaped(std::string_view value, std::string& out) {
    out.clear();
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        // Steps past the backslash to the escaped character; reaching the end here means the
        // escape is cut off.
        if (++i == value.size()) return false;
        switch (value[i]) {
            case '\\': out += '\\'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case '0': out += '\0'; break;
            default: return false;
        }
    }
    return true;
}

template <typename Number>
bool ReadNumber(const std::string& text, Number& value) {
    // from_chars must consume the whole text, so 12x, an empty value and a value outside the
    // member's range all fail. A leading plus sign or space fails too, since from_chars accepts
    // neither for integers.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Strings take the text as is, booleans accept only 0 or 1, and integers go through ReadNumber.
// The final std::get cannot throw, because the other three alternatives have already been ruled
// out.
bool Assign(CTransaction& t, const FieldPointer& member, const std::string& text) {
    if (const auto* s = std::get_if<std::string CTransaction::*>(&member)) {
        t.*(*s) = text;
        return true;
    }
    if (const auto* b = std::get_if<bool CTransaction::*>(&member)) {
        if (text != "0" && text != "1") return false;
        t.*(*b) = text == "1";
        return true;
    }
    if (const auto* i = std::get_if<int32_t CTransaction::*>(&member)) return ReadNumber(text, t.*(*i));
    return ReadNumber(text, t.*std::get<uint32_t CTransaction::*>(member));
}

// Writes each value in the form Assign reads back: escaped strings, 1 or 0 for booleans, and
// decimal through to_string for both integer types, so an int32 of -5 becomes -5 and round-trips.
std::string Text(const CTransaction& t, const FieldPointer& member) {
    return std::visit(
        [&t](auto pointer) -> std::string {
            const auto& value = t.*pointer;
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
                return Escaped(value);
            } else if constexpr (std::is_same_v<std::decay_t<decltype(value)>, bool>) {
                return value ? "1" : "0";
            } else {
                return std::to_string(value);
            }
        },
        member);
}

}  // namespace

// Every table field is written, an empty string as name= alone. Each line ends in a newline, which
// DecodeTransaction requires even on the last line.
std::string EncodeTransaction(const CTransaction& t) {
    std::string text;
    for (const RecordField& field : kFields) {
        text += field.name;
        text += '=';
        text += Text(t, field.member);
        text += '\n';
    }
    return text;
}

// Sets only the fields named in the text; the others keep whatever `t` held before. On failure `t`
// may already be partly changed. A repeated name is accepted, and its later value wins.
bool DecodeTransaction(std::string_view text, CTransaction& t) {
    if (text.empty()) return false;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // Text that does not end in a newline fails here, because its last line has no terminator.
        if (end == std::string_view::npos) return false;
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // The name ends at the first equals sign, so a value may itself contain one: memo=a=b sets
        // memo to a=b. An empty line has no equals sign and fails.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) return false;
        std::string value;
        if (!Unescaped(line.substr(equals + 1), value)) return false;
        const std::string_view name = line.substr(0, equals);
        bool known = false;
        // Linear scan of the table; names are compared exactly, so case or spacing differences
        // make the name unknown.
        for (const RecordField& field : kFields) {
            if (name != field.name) continue;
            if (!Assign(t, field.member, value)) return false;
            known = true;
            break;
        }
        if (!known) return false;
    }
    return true;
}

}  // namespace halvex
