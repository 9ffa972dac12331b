// The ring of a listing's jobs, without threads: the order of its indices, who owns each job, and
// slots reused only once their job was taken.
#include "count/workers/ordered_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Ring = count::OrderedRing<int>;
using State = Ring::State;

// The jobs a claim owns, in order.
std::vector<std::uint64_t> owned(const Ring::Claim& claim) {
    std::vector<std::uint64_t> jobs;
    for (std::uint64_t j = claim.first(); j != claim.end(); j = claim.after(j)) jobs.push_back(j);
    return jobs;
}

// Pushes one job a letter: 'q' queued (to be counted), '-' left out (done at once).
void push(Ring& ring, const std::string& jobs) {
    for (char c : jobs) ring.push(c == 'q');
}

void expect_order(const Ring& ring) {
    EXPECT_LE(ring.head(), ring.claim_point());
    EXPECT_LE(ring.claim_point(), ring.tail());
    EXPECT_LE(ring.tail(), ring.head() + ring.depth());
}

TEST(OrderedRing, ClaimsTakeQueuedJobsInOrderAndPassTheLeftOut) {
    struct Case {
        const char* what;
        std::string jobs;
        unsigned most;
        std::vector<std::uint64_t> owned;
        std::uint64_t claim_after;
    };
    const Case cases[] = {
        {"one", "qqq", 1, {0}, 1},
        {"a share", "qqqqq", 3, {0, 1, 2}, 3},
        {"left out among them", "q-q-q", 3, {0, 2, 4}, 5},
        // However many left-out jobs lie before the first queued one, a claim reaches it.
        {"left out before", std::string(200, '-') + "qq", 2, {200, 201}, 202},
        {"nothing queued", std::string(100, '-'), 5, {}, 100},
        // One claim spans 64 jobs at most, from its first.
        {"a claim's span", "q" + std::string(70, '-') + "q", 2, {0}, 64},
        {"up to the tail", "qq", 32, {0, 1}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ring ring(1024);
        push(ring, c.jobs);
        Ring::Claim claim = ring.claim(c.most);
        EXPECT_EQ(owned(claim), c.owned);
        EXPECT_EQ(ring.claim_point(), c.claim_after);
        for (std::uint64_t j : c.owned) EXPECT_EQ(ring.state(j), State::claimed);
        expect_order(ring);
        for (std::uint64_t j : c.owned) ring.complete(claim, j);
    }
}

TEST(OrderedRing, EveryJobHasOneOwnerFromItsPushToItsTake) {
    Ring ring(8);
    push(ring, "qqqq");
    Ring::Claim first = ring.claim(2);   // jobs 0 and 1
    Ring::Claim second = ring.claim(2);  // jobs 2 and 3
    EXPECT_EQ(owned(first), (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(owned(second), (std::vector<std::uint64_t>{2, 3}));

    // Shared or left in turn, a job is its claim's no longer: that claim cannot end it again.
    Ring::Claim file = ring.share(first, 0);
    EXPECT_FALSE(first.owns(0));
    EXPECT_TRUE(file.owns(0)) << "the shared file's claim owns it now";
    EXPECT_EQ(ring.state(0), State::shared);
    ring.leave_in_turn(second, 3);
    EXPECT_FALSE(second.owns(3));
    EXPECT_EQ(ring.state(3), State::in_turn);
    ring.complete(first, 1);
    ring.complete(second, 2);
    EXPECT_TRUE(first.empty());
    EXPECT_TRUE(second.empty());

    // Done out of order, taken in order: job 1 waits for job 0, which its shared file ends.
    EXPECT_EQ(ring.state(1), State::done);
    EXPECT_EQ(ring.state(0), State::shared);
    ring.payload(file, 0) = 10;
    ring.complete_shared(file);
    EXPECT_TRUE(file.empty());
    EXPECT_EQ(ring.take(), 10);
    ring.take();
    ring.take();
    // The job left in turn is the caller's: it claims it as the head, counts it and takes it.
    EXPECT_EQ(ring.head(), 3u);
    Ring::Claim in_turn = ring.claim_head();
    EXPECT_EQ(owned(in_turn), (std::vector<std::uint64_t>{3}));
    ring.complete(in_turn, 3);
    ring.take();
    EXPECT_TRUE(ring.empty());
    expect_order(ring);
}

TEST(OrderedRing, AParkedJobIsTheRingsAgainAndIsClaimedOutOfOrder) {
    Ring ring(8);
    push(ring, "qqq");
    Ring::Claim claim = ring.claim(3);
    EXPECT_TRUE(ring.claim_parked().empty()) << "none parked yet";
    ring.park(claim, 2);
    ring.park(claim, 1);
    EXPECT_FALSE(claim.owns(1));
    EXPECT_EQ(ring.state(1), State::parked);
    EXPECT_EQ(ring.parked(), 2u);
    ring.complete(claim, 0);
    EXPECT_EQ(ring.claim_point(), 3u) << "the claim point does not go back for them";
    Ring::Claim again = ring.claim_parked();
    EXPECT_EQ(owned(again), (std::vector<std::uint64_t>{1})) << "the earliest first";
    EXPECT_EQ(ring.parked(), 1u);
    ring.complete(again, 1);
    Ring::Claim last = ring.claim_parked();
    EXPECT_EQ(owned(last), (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(ring.parked(), 0u);
    ring.complete(last, 2);
    for (int i = 0; i < 3; ++i) ring.take();
    // Parked as the head, the caller claims it.
    push(ring, "q");
    Ring::Claim late = ring.claim(1);
    ring.park(late, 3);
    Ring::Claim head = ring.claim_head();
    EXPECT_EQ(owned(head), (std::vector<std::uint64_t>{3}));
    EXPECT_EQ(ring.parked(), 0u) << "one record of the parked jobs: the ring's";
    EXPECT_TRUE(ring.claim_parked().empty());
    ring.complete(head, 3);
}

TEST(OrderedRing, TheCallerClaimsTheHeadOnlyWhenItIsQueuedOrLeftToIt) {
    Ring ring(8);
    push(ring, "qq");
    Ring::Claim head = ring.claim_head();
    EXPECT_EQ(owned(head), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(ring.claim_point(), 1u) << "no worker claims the head after the caller did";
    EXPECT_TRUE(ring.claim_head().empty()) << "claimed already";
    Ring::Claim worker = ring.claim(4);
    EXPECT_EQ(owned(worker), (std::vector<std::uint64_t>{1}));
    ring.complete(head, 0);
    ring.take();
    EXPECT_TRUE(ring.claim_head().empty()) << "the new head is a worker's";
    ring.complete(worker, 1);
    ring.take();
    EXPECT_TRUE(ring.claim_head().empty()) << "an empty ring has no head";
}

TEST(OrderedRing, SlotsAreReusedOnlyOnceTheirJobIsTakenAndTheIndicesWrap) {
    Ring ring(4);
    std::uint64_t next_value = 0;
    // Around the ring many times, with claims, left-out jobs and takes interleaved.
    for (int round = 0; round < 50; ++round) {
        while (ring.room() > 0) {
            ring.past_tail(0) = static_cast<int>(next_value++);
            ring.push(round % 3 != 0 || ring.tail() % 2 == 0);
        }
        EXPECT_EQ(ring.room(), 0u);
        expect_order(ring);
        Ring::Claim claim = ring.claim(4);
        for (std::uint64_t j : owned(claim)) {
            EXPECT_EQ(static_cast<std::uint64_t>(ring.payload(claim, j)), j)
                << "a slot holds its job";
            ring.complete(claim, j);
        }
        // Taking frees the slots, and only taking does.
        const std::uint64_t head = ring.head();
        EXPECT_EQ(static_cast<std::uint64_t>(ring.take()), head);
        EXPECT_EQ(ring.room(), 1u);
        while (!ring.empty()) ring.take();
        EXPECT_EQ(ring.room(), 4u);
        expect_order(ring);
    }
    EXPECT_EQ(ring.tail(), next_value);
}

TEST(OrderedRing, TakingALeftOutHeadMovesTheClaimPointOn) {
    Ring ring(8);
    push(ring, "--q");
    ring.take();
    ring.take();
    EXPECT_EQ(ring.claim_point(), 2u);
    expect_order(ring);
    Ring::Claim claim = ring.claim(1);
    EXPECT_EQ(owned(claim), (std::vector<std::uint64_t>{2}));
    ring.complete(claim, 2);
}

// The ownership is checked in every build, release ones included. The fault they stop: a claim
// that ends a job it handed over to a shared file ends whatever job its slot holds by then.
TEST(OrderedRingDeathTest, AClaimCannotEndAJobThatIsNotItsOwn) {
    Ring ring(8);
    push(ring, "qqq");
    Ring::Claim claim = ring.claim(2);
    Ring::Claim file = ring.share(claim, 0);
    const char* fault = "internal error: a job moved on by a claim that does not own it";
    EXPECT_DEATH(ring.complete(claim, 0), fault) << "a job it handed over";
    EXPECT_DEATH(ring.complete(claim, 2), fault) << "a job it never claimed";
    EXPECT_DEATH(ring.payload(claim, 0), "without its claim") << "a payload it handed over";
    Ring::Claim other = ring.claim(1);
    EXPECT_DEATH(ring.complete_shared(other), "completed as shared that is not")
        << "a claim that no shared file holds";
    push(ring, "q");
    EXPECT_DEATH({ Ring::Claim dropped = ring.claim(1); }, "dropped")
        << "a claim dropped with its jobs";
    EXPECT_DEATH(
        {
            Ring::Claim kept = ring.claim(1);
            kept = ring.claim(1);
        },
        "overwritten")
        << "a claim overwritten with its jobs";
    ring.complete(claim, 1);
    ring.complete(other, 2);
    ring.complete_shared(file);
}

// A claim kept past a new listing owns a job number that its slot holds again, for another job
// that is queued: the checks of a job's state stop it.
TEST(OrderedRingDeathTest, AClaimKeptPastANewListingReachesNothing) {
    auto stale_claim = [](auto&& use) {
        Ring ring(8);
        push(ring, "q");
        Ring::Claim stale = ring.claim(1);
        ring.reset();
        push(ring, "q");
        use(ring, stale);
    };
    EXPECT_DEATH(stale_claim([](Ring& ring, Ring::Claim& c) { ring.payload(c, 0); }),
                 "without its claim");
    EXPECT_DEATH(stale_claim([](Ring& ring, Ring::Claim& c) { ring.complete(c, 0); }),
                 "a claimed job that is not claimed");
}

}  // namespace
