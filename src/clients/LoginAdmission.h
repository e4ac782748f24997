#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>

#include "platform/Clock.h"
#include "platform/Mutex.h"

namespace halvex {

// The connections still in their login (greeted, whole login not yet arrived), bounded in
// all and per client address. When every place is taken, a newcomer takes the place of the
// oldest connection of the address with the most that have waited kSettledMs or longer
// (settled), when its own address has two fewer settled: a lane answers its greeting within
// moments, a bare connection does not, so a crowd of bare connections from many addresses
// cannot hold lanes out, lanes logging in together from one address neither push each other
// out nor count as a crowd, and the crowd cannot churn itself. While none has settled, a
// newcomer takes the place of the oldest connection of the address with the most, if its
// own has two fewer. A connection from an address with none in its login is always let in.
// A connection that has logged in is never here. Owned by the listener: the accept thread
// admits, connection threads leave. Thread-safe.
class CLoginAdmission {
public:
    using Ticket = uint64_t;  // in the order of admission; 0 is none
    static constexpr uint32_t kSettledMs = 1000;
    // Ends a connection that is closed to make room; called under the lock, so the socket
    // is still open (its connection thread has not left yet).
    using CloseForRoom = std::function<void(int socket)>;

    struct Verdict {
        Ticket ticket = 0;  // 0: not admitted
        bool madeRoom = false;  // an older connection was closed for it
        in_addr_t closedFrom = 0;  // that connection's address
        int fromAddress = 0;  // in their login from the new connection's address, before it
        int inLogin = 0;  // in their login in all, before it
    };

    CLoginAdmission(const IClock& clock, int limit, int limitPerAddress, CloseForRoom closeForRoom);

    Verdict Admit(in_addr_t address, int socket);
    // The connection's whole login has arrived, or it has ended. False when it had been
    // closed to make room (then it has already left).
    bool Leave(Ticket ticket);

    int Count() const;

private:
    struct Entry {
        in_addr_t address;
        int socket;
        uint32_t admittedAt;
    };

    // The connection to close for a newcomer from `address`, or entries_.end() when the
    // newcomer is to be refused.
    std::map<Ticket, Entry>::iterator RoomMaker(in_addr_t address, uint32_t now) REQUIRES(lock_);
    // Of each address, its connections in their login (those settled only, when asked).
    int Waiting(const std::set<Ticket>& tickets, bool settledOnly, uint32_t now) const REQUIRES(lock_);
    // The tickets of the address with the most waiting (ties: the older first ticket), and
    // that number; null when none waits.
    const std::set<Ticket>* MostWaiting(bool settledOnly, uint32_t now, int& waiting) const REQUIRES(lock_);
    void Remove(std::map<Ticket, Entry>::iterator entry) REQUIRES(lock_);

    const IClock& clock_;
    const int limit_;
    const int limitPerAddress_;
    const CloseForRoom closeForRoom_;
    mutable CMutex lock_;  // guards everything below
    Ticket nextTicket_ GUARDED_BY(lock_) = 1;
    std::map<Ticket, Entry> entries_ GUARDED_BY(lock_);  // oldest first
    std::unordered_map<in_addr_t, std::set<Ticket>> byAddress_ GUARDED_BY(lock_);  // never holds an empty set
};

}  // namespace halvex
