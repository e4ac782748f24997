/*
 * Counts failures per address in one-minute windows and bars an address that goes over its budget.
 * Charge and IsBarred lock the map and both go through IsBarredAt, which wipes an account once its
 * bar has run out.
 */
#include "clients/AddressBudget.h"

#include <iterator>

#include "platform/Tick.h"

namespace halvex {

namespace {
// Addresses remembered before the finished ones are forgotten.
constexpr size_t kPruneAt = 4096;
}  // namespace

bool CAddressBudget::IsBarredAt(Account& account, uint32_t now) const {
    // Resetting the whole account also empties charged, so the next Charge starts a fresh window.
    if (account.barred && TickElapsed(account.barredAt, now) >= kBarMs) account = Account{};
    return account.barred;
}

bool CAddressBudget::Charge(in_addr_t address) {
    const uint32_t now = clock_.TickCount();
    CMutexLock guard(lock_);
    if (accounts_.size() >= kPruneAt) Prune(now);
    Account& account = accounts_[address];
    if (IsBarredAt(account, now)) return false;
    if (account.charged == 0 || TickElapsed(account.windowStart, now) >= kWindowMs) {
        account.windowStart = now;
        account.charged = 0;
    }
    // With perMinute_ 3, the fourth charge in a window makes charged 4 and bars the address; later
    // charges stop at IsBarredAt, so true comes once per bar.
    if (++account.charged <= perMinute_) return false;
    account.barred = true;
    account.barredAt = now;
    return true;
}

bool CAddressBudget::IsBarred(in_addr_t address) {
    const uint32_t now = clock_.TickCount();
    CMutexLock guard(lock_);
    const auto it = accounts_.find(address);
    return it != accounts_.end() && IsBarredAt(it->second, now);
}

void CAddressBudget::Prune(uint32_t now) {
    for (auto it = accounts_.begin(); it != accounts_.end();) {
        const bool over = !IsBarredAt(it->second, now) && TickElapsed(it->second.windowStart, now) >= kWindowMs;
        it = over ? accounts_.erase(it) : std::next(it);
    }
}

}  // namespace halvex
