#include "clients/LoginAdmission.h"

#include <utility>

#include "platform/Tick.h"

namespace halvex {

CLoginAdmission::CLoginAdmission(const IClock& clock, int limit, int limitPerAddress, CloseForRoom closeForRoom)
    : clock_(clock), limit_(limit), limitPerAddress_(limitPerAddress), closeForRoom_(std::move(closeForRoom)) {}

CLoginAdmission::Verdict CLoginAdmission::Admit(in_addr_t address, int socket) {
    const uint32_t now = clock_.TickCount();
    CMutexLock guard(lock_);
    Verdict verdict;
    const auto own = byAddress_.find(address);
    verdict.fromAddress = own == byAddress_.end() ? 0 : static_cast<int>(own->second.size());
    verdict.inLogin = static_cast<int>(entries_.size());
    if (verdict.fromAddress >= limitPerAddress_) return verdict;
    if (verdict.inLogin >= limit_) {
        const auto victim = RoomMaker(address, now);
        if (victim == entries_.end()) return verdict;
        verdict.madeRoom = true;
        verdict.closedFrom = victim->second.address;
        closeForRoom_(victim->second.socket);
        Remove(victim);
    }
    verdict.ticket = nextTicket_++;
    entries_.emplace(verdict.ticket, Entry{address, socket, now});
    byAddress_[address].insert(verdict.ticket);
    return verdict;
}

bool CLoginAdmission::Leave(Ticket ticket) {
    CMutexLock guard(lock_);
    const auto entry = entries_.find(ticket);
    if (entry == entries_.end()) return false;
    Remove(entry);
    return true;
}

int CLoginAdmission::Count() const {
    CMutexLock guard(lock_);
    return static_cast<int>(entries_.size());
}

int CLoginAdmission::Waiting(const std::set<Ticket>& tickets, bool settledOnly, uint32_t now) const {
    if (!settledOnly) return static_cast<int>(tickets.size());
    int settled = 0;
    // Tickets run in the order of admission: the settled ones come first.
    for (const Ticket ticket : tickets) {
        if (TickElapsed(entries_.at(ticket).admittedAt, now) < kSettledMs) break;
        ++settled;
    }
    return settled;
}

const std::set<CLoginAdmission::Ticket>* CLoginAdmission::MostWaiting(bool settledOnly, uint32_t now,
                                                                      int& waiting) const {
    const std::set<Ticket>* most = nullptr;
    waiting = 0;
    for (const auto& [from, tickets] : byAddress_) {
        const int count = Waiting(tickets, settledOnly, now);
        if (count == 0) continue;
        if (count > waiting || (count == waiting && *tickets.begin() < *most->begin())) {
            most = &tickets;
            waiting = count;
        }
    }
    return most;
}

std::map<CLoginAdmission::Ticket, CLoginAdmission::Entry>::iterator CLoginAdmission::RoomMaker(in_addr_t address,
                                                                                               uint32_t now) {
    const auto own = byAddress_.find(address);
    const bool newcomer = own == byAddress_.end();
    const int ownWaiting = newcomer ? 0 : Waiting(own->second, false, now);
    // Settled places go to an address with two fewer settled (lanes logging in have none):
    // one only one behind would just trade places and churn the crowd. Its own young
    // connections do not count, so lanes logging in together do not hold each other out.
    int mostSettled = 0;
    const std::set<Ticket>* settled = MostWaiting(true, now, mostSettled);
    if (settled != nullptr) {
        if (newcomer || mostSettled > Waiting(own->second, true, now) + 1) return entries_.find(*settled->begin());
        return entries_.end();
    }
    // None has settled yet (a crowd that keeps renewing its connections): a newcomer gets
    // in, others only from an address two or more ahead.
    int mostOfAll = 0;
    const std::set<Ticket>* all = MostWaiting(false, now, mostOfAll);
    if (all != nullptr && (newcomer || (all != &own->second && mostOfAll > ownWaiting + 1)))
        return entries_.find(*all->begin());
    return entries_.end();
}

void CLoginAdmission::Remove(std::map<Ticket, Entry>::iterator entry) {
    const auto tickets = byAddress_.find(entry->second.address);
    tickets->second.erase(entry->first);
    if (tickets->second.empty()) byAddress_.erase(tickets);
    entries_.erase(entry);
}

}  // namespace halvex
