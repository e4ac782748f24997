#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/Transaction.h"

namespace halvex {

class CCryptoService;
class CParameterSnapshot;

// The field-list step of a request parse: splits the decrypted `Key=Value` list and fills
// the transaction through the admin, credit, debit or record-number parser, applying every
// check in its fixed order so that a request with several faults is answered with the
// first. Used by CTransaction::Parse on the thread that parses; one object per parse.
class CFieldListParser {
public:
    // The crypto service opens card-reader data; the parameters in force tell whether the
    // merchant is a restaurant; openItems is the open batch's item count for the batch-full
    // check.
    CFieldListParser(CTransaction& transaction, CCryptoService& crypto, const CParameterSnapshot& parameters,
                     int32_t openItems)
        : transaction_(transaction), crypto_(crypto), parameters_(parameters), openItems_(openItems) {}

    // Sets `returnCode` (1003 unless a check fails) and, for an accepted request,
    // tranCodeId, tranCodeName, cardType, accountClass (and kind 3 for exclusive batch
    // work). A rejected request keeps tranCodeId 0.
    void Parse(std::string_view fieldList);

    // Pieces separated by FS, each split at its first "="; pieces without "=" are skipped
    // and a repeated key keeps its last value.
    static std::map<std::string, std::string> SplitFields(std::string_view fieldList);

private:
    // Each returns 0 when the request passes, else the return code of the first failure.
    int ParseRequest();
    int ParseAdmin();
    int DecryptCardData();
    int ParseCredit();
    int ParseCreditCard();
    int ParseCreditAmounts(int id);
    int ParseDebit();
    int ParseRecordNumber(int id);

    // The amount of a field in cents: a missing or malformed field gives `code`.
    int ReadAmount(const char* key, int code, std::string& cents) const;
    // The same for a field that may be absent (cents then stay empty).
    int ReadOptionalAmount(const char* key, int code, std::string& cents) const;

    void Accept(int id, std::string cardType, int32_t accountClass);

    bool IsRestaurant() const;

    const std::string* Find(const char* key) const;
    std::string Value(const char* key) const;

    CTransaction& transaction_;
    CCryptoService& crypto_;
    const CParameterSnapshot& parameters_;
    const int32_t openItems_;
    std::map<std::string, std::string> fields_;
};

}  // namespace halvex
