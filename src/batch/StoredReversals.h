#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch/ReversalStore.h"

namespace halvex {

class CCryptoService;
class CLogWriter;
class IClock;
class mvCDatabase;

// The STORE_AND_FORWARD rows that stand for host exchanges whose outcome is not yet recorded:
// an intent (Status 3) is kept before an authorisation's record leaves and holds the
// reversal that would undo it; a pending reversal (Status 1) is kept until the host answers
// it; Status 2 is a row that could not be read back. Request is a random salt, ":" and the
// whole reversal under the database field cipher with that salt (never card data in clear).
// The writes run on the database thread's connection inside its write transaction, so each
// shares the commit of what it stands for, and raise mvCDBException; LoadPending opens a
// connection of its own (it never creates the file). Stateless apart from its services: any
// thread, one caller per connection.
class CStoredReversals : public IReversalStore {
public:
    static constexpr int64_t kStatusPending = 1;
    static constexpr int64_t kStatusUnreadable = 2;  // could not be decrypted or read
    static constexpr int64_t kStatusIntent = 3;

    CStoredReversals(CCryptoService& crypto, const IClock& clock, CLogWriter& log);

    // The new row's id.
    int64_t KeepIntent(mvCDatabase& database, const CTransaction& reversal);
    int64_t KeepPending(mvCDatabase& database, const CTransaction& reversal);
    // The intent's outcome is unknown: from now on it is a pending reversal (with what is
    // known of the authorisation now).
    void MakePending(mvCDatabase& database, int64_t id, const CTransaction& reversal);
    // The outcome is recorded (item stored, decline, certain failure, host's answer to a
    // reversal): the row goes.
    void Forget(mvCDatabase& database, int64_t id);

    // Turns the intents left by an earlier run into pending reversals, then reads them all.
    std::vector<Kept> LoadPending() override;

private:
    int64_t Insert(mvCDatabase& database, int64_t status, const CTransaction& reversal);
    // Salt, ":" and the cipher text; throws when the cipher service fails.
    std::string Seal(const CTransaction& reversal);

    CCryptoService& crypto_;
    const IClock& clock_;
    CLogWriter& log_;
};

}  // namespace halvex
