// The message service's rules of holding, dropping and paying, asked of the ledger alone.
#include <gtest/gtest.h>

#include <malloc.h>

#include <vector>

#include "HoldLedger.h"
#include "MessageService.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HOLD_LEDGER_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Clang can answer through __has_feature and GCC through its __SANITIZE_ macros. Should both
// branches apply, the second definition is identical to the first, which the preprocessor accepts.
#define HOLD_LEDGER_SANITIZED 1
#endif

namespace {

using msgservice::HoldLedger;
using Verdict = HoldLedger::Verdict;

constexpr size_t kPair = 1000;
// Ids start at 1 because HeldFor answers 0 for a sender that is not held.
constexpr uint64_t kS = 1;
constexpr uint64_t kD = 2;
constexpr uint64_t kX = 3;

// Each test starts with three known ids, nothing charged and nobody held. The share of a pair is
// 1000 and the total 10000, so the limits can be checked with small numbers.
class HoldLedgerTest : public ::testing::Test {
protected:
    HoldLedgerTest()
    {
        for (const uint64_t id : {kS, kD, kX}) {
            ledger_.Add(id);
        }
    }
    HoldLedger ledger_ {kPair, 10000};
};

// A frame finds its pair full: only a request of a sender that pushes that one destination, which
// does not itself wait for the sender, makes the sender wait.
struct FullCase {
    const char* name;
    bool request;
    bool pairFull;
    // More than kPair means the sender also has frames waiting for others: kPair + 1 leaves one
    // byte outside this pair, enough to turn a hold into a drop.
    size_t fromWaiting;  // all the sender has waiting; the pair holds kPair of it
    bool destinationWaitsForSender;
    Verdict expected;
};

class WhenFull : public HoldLedgerTest, public ::testing::WithParamInterface<FullCase> {};

TEST_P(WhenFull, HoldsOnlyARequestPushingOneDestination)
{
    if (GetParam().destinationWaitsForSender) {
        // With kD waiting for kX and kX for kS, holding kS for kD would close a circle in which no
        // one could go on. The ledger has to follow the chain, since kD does not wait for kS
        // directly.
        ledger_.Hold(kD, kX);
        ledger_.Hold(kX, kS);  // through a chain
    }
    EXPECT_EQ(ledger_.WhenFull(kS, kD, GetParam().request, GetParam().pairFull, GetParam().fromWaiting, kPair),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WhenFull,
    ::testing::Values(FullCase {"request_pushing_one", true, true, kPair, false, Verdict::kHold},
                      FullCase {"answer_or_one_way_post", false, true, kPair, false, Verdict::kDrop},
                      FullCase {"request_to_one_over_its_share", true, false, kPair, false, Verdict::kDrop},
                      FullCase {"request_of_one_with_frames_for_others", true, true, kPair + 1, false, Verdict::kDrop},
                      FullCase {"request_to_one_waiting_for_it", true, true, kPair, true, Verdict::kDrop}),
    [](const ::testing::TestParamInfo<FullCase>& info) { return std::string(info.param.name); });

TEST_F(HoldLedgerTest, AHoldEndsAtHalfTheShareOrWhenTheDestinationGoes)
{
    ledger_.Hold(kS, kD);
    EXPECT_EQ(ledger_.HeldFor(kS), kD);
    EXPECT_TRUE(ledger_.WaitsFor(kS, kD));
    // Half of 1000 is 500: at 501 the hold stays, at 500 it ends. Drained also clears the hold it
    // reports as ended, so HeldFor is 0 afterwards.
    EXPECT_FALSE(ledger_.Drained(kS, kD, kPair / 2 + 1));
    EXPECT_FALSE(ledger_.Drained(kS, kX, 0));  // another pair says nothing about this hold
    EXPECT_TRUE(ledger_.Drained(kS, kD, kPair / 2));
    EXPECT_EQ(ledger_.HeldFor(kS), 0u);

    ledger_.Hold(kS, kD);
    ledger_.Hold(kX, kD);
    std::vector<uint64_t> released;
    ledger_.Remove(kD, &released);
    // The comparison includes the order. Here the order of holding and the order of ids are the
    // same, so either would pass.
    EXPECT_EQ(released, (std::vector<uint64_t> {kS, kX}));
    EXPECT_EQ(ledger_.HeldFor(kS), 0u);
    EXPECT_EQ(ledger_.HeldFor(kX), 0u);
}

TEST_F(HoldLedgerTest, ADestinationThatStallsIsASlowReaderUntilItTakesAFrame)
{
    ledger_.Hold(kS, kD);
    EXPECT_EQ(ledger_.Payer(kS, kD, true), kS);
    std::vector<uint64_t> released;
    ledger_.Stalled(kD, &released);
    EXPECT_EQ(released, std::vector<uint64_t> {kS});
    EXPECT_TRUE(ledger_.Slow(kD));
    // It pays for what waits for it, and nobody waits for it.
    EXPECT_EQ(ledger_.Payer(kS, kD, true), kD);
    EXPECT_EQ(ledger_.WhenFull(kS, kD, true, true, kPair, kPair), Verdict::kDrop);
    ledger_.Took(kD);
    EXPECT_FALSE(ledger_.Slow(kD));
    EXPECT_EQ(ledger_.WhenFull(kS, kD, true, true, kPair, kPair), Verdict::kHold);
}

TEST_F(HoldLedgerTest, ARequestCountsToItsSenderAnythingElseToItsDestination)
{
    EXPECT_EQ(ledger_.Payer(kS, kD, true), kS);
    EXPECT_EQ(ledger_.Payer(kS, kD, false), kD);
    EXPECT_EQ(ledger_.Payer(kS, kS, true), kS);
}

TEST_F(HoldLedgerTest, TheTotalAndTheLargestHolders)
{
    ledger_.Charge(kS, 3000);
    ledger_.Charge(kD, 5000);
    ledger_.Charge(kX, 1000);
    ledger_.Charge(99, 1000);  // unknown: not counted
    EXPECT_EQ(ledger_.Total(), 9000u);
    EXPECT_FALSE(ledger_.OverTotal());
    // 9000 + 1001 = 10001, one past the total of 10000.
    ledger_.Charge(kX, 1001);
    EXPECT_TRUE(ledger_.OverTotal());
    std::vector<uint64_t> order;
    // Returning false passes on to the next smaller holder, so this visits all three. Returning
    // true stops the walk, and LargestFirst returns that id: below, 5000 is not under 4000 but
    // 3000 is, which gives kS.
    ledger_.LargestFirst([&](uint64_t id, size_t) {
        order.push_back(id);
        return false;
    });
    EXPECT_EQ(order, (std::vector<uint64_t> {kD, kS, kX}));
    EXPECT_EQ(ledger_.LargestFirst([](uint64_t, size_t holding) { return holding < 4000; }), kS);
    ledger_.Uncharge(kD, 1 << 20);  // never below nothing
    EXPECT_EQ(ledger_.Holding(kD), 0u);
    ledger_.Remove(kS, nullptr);
    // kD is at 0 and kS took its 3000 with it, leaving the 2001 of kX. A removed id is unknown
    // again, so the next charge changes nothing.
    EXPECT_EQ(ledger_.Total(), 2001u);
    ledger_.Charge(kS, 10);
    EXPECT_EQ(ledger_.Total(), 2001u);
}

// A subscription is counted at least at what its entries take from the allocator.
TEST(SubscriptionCost, CoversWhatItsEntriesReallyTake)
{
#ifdef HOLD_LEDGER_SANITIZED
    GTEST_SKIP() << "the allocator's own figures are a sanitizer's";
#else
    constexpr int kCount = 20000;
    msgservice::SubscriptionSet own;
    msgservice::SubscriberMap all;
    const size_t before = mallinfo2().uordblks;
    for (int32_t id = 1; id <= kCount; ++id) {
        own.insert(id);
        // Every id is new, so each round pays for an entry in own, one in the map and a set with a
        // single member; nothing is shared between subscribers.
        all[id].insert(7);
    }
    const size_t each = (mallinfo2().uordblks - before) / kCount;
    std::printf("one subscription takes %zu bytes; counted at %zu\n", each, msgservice::kSubscriptionBytes);
    EXPECT_LE(each, msgservice::kSubscriptionBytes);
    // The lower bound keeps the constant honest: a far too large one would pass the check above
    // yet charge subscribers for memory they do not use.
    EXPECT_GE(each, msgservice::kSubscriptionBytes * 3 / 4);
#endif
}

}  // namespace
