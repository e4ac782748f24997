#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <unordered_map>

#include "platform/Clock.h"
#include "platform/Mutex.h"

namespace halvex {

// Failures charged to client addresses (requests that could not be decrypted): an address
// charged with more than its budget within a minute is barred for an hour, so nobody can
// probe the server's exchange key at speed from one address. Owned by the listener; every
// connection thread charges and asks. Thread-safe.
class CAddressBudget {
public:
    static constexpr uint32_t kWindowMs = 60 * 1000;
    static constexpr uint32_t kBarMs = 60 * 60 * 1000;

    CAddressBudget(const IClock& clock, int perMinute) : clock_(clock), perMinute_(perMinute) {}

    // Charges one failure; true when this charge bars the address (once per bar).
    bool Charge(in_addr_t address);
    bool IsBarred(in_addr_t address);

private:
    struct Account {
        uint32_t windowStart = 0;
        int charged = 0;
        bool barred = false;
        uint32_t barredAt = 0;
    };

    // Forgets the addresses whose minute and bar are over.
    void Prune(uint32_t now) REQUIRES(lock_);
    bool IsBarredAt(Account& account, uint32_t now) const;

    const IClock& clock_;
    const int perMinute_;
    CMutex lock_;  // guards accounts_
    std::unordered_map<in_addr_t, Account> accounts_ GUARDED_BY(lock_);
};

}  // namespace halvex
