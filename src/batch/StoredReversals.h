#pragma once

#include <cstdint>
#include <vector>

#include "host/ReversalStore.h"

namespace halvex {

class CCryptoService;
class CLogWriter;
class IClock;

// Pending reversals in the STORE_AND_FORWARD table of the terminal database: Request is a
// random salt, ":" and the whole reversal under the database field cipher with that salt
// (never card data in clear), Status 1 while pending (2 when it cannot be read back); the
// row goes when the reversal has ended. Each call opens its own connection to the database file (it never creates the
// file), so the worker threads that call it share nothing but SQLite's file lock. Owned by
// the view; any thread.
class CStoredReversals : public IReversalStore {
public:
    static constexpr int64_t kStatusPending = 1;
    static constexpr int64_t kStatusUnreadable = 2;  // could not be decrypted or read

    // Works on the terminal database file of the working directory.
    CStoredReversals(CCryptoService& crypto, const IClock& clock, CLogWriter& log);

    int64_t Save(const CTransaction& reversal) override;
    void Remove(int64_t id) override;
    std::vector<Kept> LoadPending() override;

private:
    CCryptoService& crypto_;
    const IClock& clock_;
    CLogWriter& log_;
};

}  // namespace halvex
