// Who holds what in the message service, and who pays for it: the rules of holding back,
// dropping and making room, kept apart from the event loop, which only asks.
//
// Every connection has an account of the bytes it holds. What counts to it: its fixed cost, its
// own arriving frame, its unhandled input, its subscriptions, and the frames waiting for it or
// sent by it, each frame counting to exactly one of the two (Payer). All accounts together are
// the total; LargestFirst names the holders by size, which is whom the room at the total comes
// from.
//
// The hold: a connection S that sends a request (an item that expects an answer) to D whose
// pair S -> D is full is held back (the service stops reading it) only when every frame S has
// waiting is for D and D is not itself held, directly or through a chain of holds, for S. Nothing
// else holds anyone: not an answer, not a one-way post, not a publication, not the total, not a
// clock, not who posted S last. The hold ends when the pair drains to half, when D goes, or when
// D took nothing for the stall time while frames waited for it (Stalled): D is then a slow
// reader, frames for it past its share are dropped, and nobody is held for it again until it
// takes a frame (Took).
//
// Thread-safety: none; the service's single event loop owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace msgservice {

class HoldLedger {
public:
    explicit HoldLedger(size_t pairBytes, size_t maxTotal) : pairBytes_(pairBytes), maxTotal_(maxTotal) {}

    // ---- accounts ----
    void Add(uint64_t id);
    // Forgets the account; what it held leaves the total, and the connections held for it come
    // back in `released`. Later charges for it are ignored.
    void Remove(uint64_t id, std::vector<uint64_t>* released);
    bool Known(uint64_t id) const { return accounts_.count(id) != 0; }
    void Charge(uint64_t id, size_t bytes);
    void Uncharge(uint64_t id, size_t bytes);
    size_t Holding(uint64_t id) const;
    size_t Total() const { return total_; }
    size_t MaxTotal() const { return maxTotal_; }
    bool OverTotal() const { return total_ > maxTotal_; }
    // Calls `visit` with holders, largest first, until it returns true; the id it stopped at,
    // 0 when none. Only a visit that returns true may change the accounts.
    uint64_t LargestFirst(const std::function<bool(uint64_t id, size_t holding)>& visit) const;

    // ---- frames ----
    // Whom a frame from `from` waiting for `to` counts to: the sender while it may be held for
    // that destination (a request to one that is not a known slow reader), else the destination.
    uint64_t Payer(uint64_t from, uint64_t to, bool request) const;

    enum class Verdict { kHold, kDrop };
    // A frame finds its pair from `from` to `to` full (pairFull), or `to` over its share.
    // `fromWaiting` is all that `from` has waiting anywhere, `pairWaiting` what of it waits for
    // `to`.
    Verdict WhenFull(uint64_t from, uint64_t to, bool request, bool pairFull, size_t fromWaiting,
                     size_t pairWaiting) const;
    void Hold(uint64_t from, uint64_t to);
    // The destination `from` is held for; 0 when it is read freely.
    uint64_t HeldFor(uint64_t from) const;
    // Whether `a` waits for `b`, directly or through a chain of holds.
    bool WaitsFor(uint64_t a, uint64_t b) const;
    // What is left of the pair `from` -> `to` after a frame of it went; true when this released
    // `from`.
    bool Drained(uint64_t from, uint64_t to, size_t pairWaiting);
    // `to` took nothing for the stall time while frames waited for it.
    void Stalled(uint64_t to, std::vector<uint64_t>* released);
    // `to` took a frame: it may make senders wait for it again.
    void Took(uint64_t to);
    bool Slow(uint64_t id) const;

private:
    struct Account {
        size_t holding = 0;
        uint64_t heldFor = 0;
        bool slow = false;
        std::set<uint64_t> waiters;  // the connections held for this one
    };

    void SetHolding(Account& account, uint64_t id, size_t holding);
    void Release(uint64_t from, std::vector<uint64_t>* released);

    const size_t pairBytes_;
    const size_t maxTotal_;
    size_t total_ = 0;
    std::unordered_map<uint64_t, Account> accounts_;
    std::set<std::pair<size_t, uint64_t>, std::greater<>> bySize_;
};

}  // namespace msgservice
