/*
 * Classifies an account number by its first character, its length and the value of its leading
 * digits, and decides whether a full batch refuses a TranCode. CardTypeOf tries each family's
 * tests in turn, using Prefix to read the leading digits and InAny to test inclusive ranges.
 * Whatever matches nothing ends as "OTHER".
 */
#include "core/Validation.h"

#include <initializer_list>
#include <utility>

#include "core/TranCodes.h"

namespace halvex {

namespace {

// The value of the leading digits among the first `count` characters (none gives 0).
long Prefix(std::string_view account, size_t count) {
    // Reading stops at the first non-digit or after `count` characters. An account shorter than
    // six digits therefore gives a value that no six-digit range can match.
    long value = 0;
    for (size_t i = 0; i < count && i < account.size(); ++i) {
        const char c = account[i];
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool InAny(long value, std::initializer_list<std::pair<long, long>> ranges) {
    for (const auto& [low, high] : ranges) {
        if (value >= low && value <= high) return true;
    }
    return false;
}

}  // namespace

std::string CardTypeOf(std::string_view account) {
    const size_t length = account.size();
    if (length == 0) return "OTHER";
    switch (account[0]) {
        case '2':
            if (length == 16 && InAny(Prefix(account, 6), {{222100, 272099}})) return "M/C";
            break;
        case '3':
            // These are tried in order: 15 digits starting 34 or 37, then 14 digits starting 36,
            // then 16 digits in the four-digit ranges.
            if (length == 15 && InAny(Prefix(account, 2), {{34, 34}, {37, 37}})) return "AMEX";
            if (length == 14 && Prefix(account, 2) == 36) return "DCVR";
            if (length == 16 && InAny(Prefix(account, 4), {{3000, 3099},
                                                           {3800, 3999},
                                                           {3528, 3589},
                                                           {3088, 3094},
                                                           {3096, 3102},
                                                           {3112, 3120},
                                                           {3158, 3159},
                                                           {3337, 3349}})) {
                return "DCVR";
            }
            break;
        case '4':
            if (length == 13 || length == 16 || length == 19) return "VISA";
            break;
        case '5':
            if (length == 16) return "M/C";
            break;
        case '6':
            // No length is checked here, so a 16-digit account starting 601100 and a bare "601100"
            // both give "DCVR".
            if (InAny(Prefix(account, 6), {{601100, 601199},
                                           {640000, 659999},
                                           {622126, 623796},
                                           {624000, 626999},
                                           {621094, 621094},
                                           {628200, 628899}})) {
                return "DCVR";
            }
            break;
        case '8':
            if (length >= 16 && length <= 19 && InAny(Prefix(account, 6), {{810000, 817199}})) return "DCVR";
            break;
        default: break;
    }
    return "OTHER";
}

bool IsBatchFull(int tranCodeId, int32_t openItems) {
    // With a TranCode that IsBatchAdmissionCounted accepts, 975 open items gives true and 974
    // gives false. Other TranCodes are never refused.
    return IsBatchAdmissionCounted(tranCodeId) && openItems >= kBatchFullItems;
}

}  // namespace halvex
