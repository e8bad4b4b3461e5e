#include "HoldLedger.h"

#include <algorithm>

namespace msgservice {

void HoldLedger::Add(uint64_t id)
{
    if (accounts_.emplace(id, Account()).second) {
        bySize_.emplace(0, id);
    }
}

void HoldLedger::Remove(uint64_t id, std::vector<uint64_t>* released)
{
    const auto found = accounts_.find(id);
    if (found == accounts_.end()) {
        return;
    }
    Account& account = found->second;
    total_ -= account.holding;
    bySize_.erase({account.holding, id});
    for (const uint64_t waiter : std::vector<uint64_t>(account.waiters.begin(), account.waiters.end())) {
        Release(waiter, released);
    }
    if (account.heldFor != 0) {
        const auto destination = accounts_.find(account.heldFor);
        if (destination != accounts_.end()) {
            destination->second.waiters.erase(id);
        }
    }
    accounts_.erase(found);
}

void HoldLedger::SetHolding(Account& account, uint64_t id, size_t holding)
{
    if (holding == account.holding) {
        return;
    }
    bySize_.erase({account.holding, id});
    total_ = total_ - account.holding + holding;
    account.holding = holding;
    bySize_.emplace(holding, id);
}

void HoldLedger::Charge(uint64_t id, size_t bytes)
{
    const auto found = accounts_.find(id);
    if (found != accounts_.end()) {
        SetHolding(found->second, id, found->second.holding + bytes);
    }
}

void HoldLedger::Uncharge(uint64_t id, size_t bytes)
{
    const auto found = accounts_.find(id);
    if (found != accounts_.end()) {
        SetHolding(found->second, id, found->second.holding - std::min(bytes, found->second.holding));
    }
}

size_t HoldLedger::Holding(uint64_t id) const
{
    const auto found = accounts_.find(id);
    return found == accounts_.end() ? 0 : found->second.holding;
}

uint64_t HoldLedger::LargestFirst(const std::function<bool(uint64_t id, size_t holding)>& visit) const
{
    for (auto it = bySize_.begin(); it != bySize_.end(); ++it) {
        // A copy: a visit that pays changes the accounts, and with them this very entry.
        const std::pair<size_t, uint64_t> entry = *it;
        if (visit(entry.second, entry.first)) {
            return entry.second;
        }
    }
    return 0;
}

bool HoldLedger::Slow(uint64_t id) const
{
    const auto found = accounts_.find(id);
    return found != accounts_.end() && found->second.slow;
}

uint64_t HoldLedger::Payer(uint64_t from, uint64_t to, bool request) const
{
    return request && from != to && !Slow(to) ? from : to;
}

uint64_t HoldLedger::HeldFor(uint64_t from) const
{
    const auto found = accounts_.find(from);
    return found == accounts_.end() ? 0 : found->second.heldFor;
}

bool HoldLedger::WaitsFor(uint64_t a, uint64_t b) const
{
    // Each connection waits for at most one other and no hold closes a cycle, so the chain
    // ends; the step bound only guards that promise.
    for (size_t steps = 0; a != 0 && steps <= accounts_.size(); ++steps) {
        a = HeldFor(a);
        if (a == b) {
            return true;
        }
    }
    return false;
}

HoldLedger::Verdict HoldLedger::WhenFull(uint64_t from, uint64_t to, bool request, bool pairFull, size_t fromWaiting,
                                         size_t pairWaiting) const
{
    if (!request || from == to || Slow(to) || !Known(from) || !Known(to)) {
        return Verdict::kDrop;  // answers, one-way posts and publications never wait
    }
    if (!pairFull || fromWaiting > pairWaiting) {
        // A pair with room left (its destination is over its share), or a sender with frames
        // for others: it is not pushing this one destination alone.
        return Verdict::kDrop;
    }
    return WaitsFor(to, from) ? Verdict::kDrop : Verdict::kHold;
}

void HoldLedger::Hold(uint64_t from, uint64_t to)
{
    const auto sender = accounts_.find(from);
    const auto destination = accounts_.find(to);
    if (sender == accounts_.end() || destination == accounts_.end() || sender->second.heldFor != 0) {
        return;
    }
    sender->second.heldFor = to;
    destination->second.waiters.insert(from);
}

void HoldLedger::Release(uint64_t from, std::vector<uint64_t>* released)
{
    const auto sender = accounts_.find(from);
    if (sender == accounts_.end() || sender->second.heldFor == 0) {
        return;
    }
    const auto destination = accounts_.find(sender->second.heldFor);
    if (destination != accounts_.end()) {
        destination->second.waiters.erase(from);
    }
    sender->second.heldFor = 0;
    if (released != nullptr) {
        released->push_back(from);
    }
}

bool HoldLedger::Drained(uint64_t from, uint64_t to, size_t pairWaiting)
{
    if (HeldFor(from) != to || pairWaiting > pairBytes_ / 2) {
        return false;
    }
    Release(from, nullptr);
    return true;
}

void HoldLedger::Stalled(uint64_t to, std::vector<uint64_t>* released)
{
    const auto found = accounts_.find(to);
    if (found == accounts_.end()) {
        return;
    }
    found->second.slow = true;
    for (const uint64_t waiter : std::vector<uint64_t>(found->second.waiters.begin(), found->second.waiters.end())) {
        Release(waiter, released);
    }
}

void HoldLedger::Took(uint64_t to)
{
    const auto found = accounts_.find(to);
    if (found != accounts_.end()) {
        found->second.slow = false;
    }
}

}  // namespace msgservice
