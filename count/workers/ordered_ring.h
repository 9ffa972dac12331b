// The jobs of a listing in its order, and who owns each of them.
#pragma once

#include <cstdint>
#include <vector>

#include "count/workers/ownership_check.h"

namespace count {

// Job i lives in slot i % depth, and the three indices only move forward:
//
//     head <= claim <= tail <= head + depth
//
// head is the job the caller takes next, claim the first job no claim has passed, tail one past
// the last job pushed. From its push to its take every job has one owner, and only that owner
// moves it on:
//
//   queued   the ring's: a claim takes it (one from `claim` on; the caller may claim the head)
//   claimed  one Claim's: its holder counts it, then completes it, shares it, parks it or leaves
//            it in turn
//   shared   a shared file's: the Claim that share returned, which whoever ends the shared file
//            holds, completes it
//   parked   the ring's again: a big file waiting for a shared file's place; the earliest is
//            claimed again out of order (claim_parked), or by the caller as the head; the ring
//            alone keeps the record of them
//   in_turn  the caller's: its open ran short of descriptors or memory, so the caller counts it
//   itself done     the caller's: its result is ready, and the caller takes it
//
// Sharing, parking or leaving a job in turn takes it out of its Claim, so no claim can end a job
// that is no longer its own; and a slot is pushed again only once the caller has taken its job, so
// no owner of an old job meets a new one. A payload is reached through the Claim that owns it, but
// for the caller's own: the slots past the tail, the jobs it takes, and the parts of a pushed job
// no owner changes (pushed). Every rule is checked, in every build (count/ownership_check.h).
// Not locked: every call is made under its user's one lock, but for the payload, which the job's
// owner alone touches meanwhile.
template <class Payload>
class OrderedRing {
  public:
    enum class State : unsigned char { queued, claimed, shared, parked, in_turn, done };

    // The jobs one claim owns: up to 64 from `first` on, a bit each. It moves, and is never copied:
    // one claim, one holder.
    class Claim {
      public:
        Claim() = default;
        Claim(Claim&& other) noexcept : first_(other.first_), owned_(other.owned_) {
            other.owned_ = 0;
        }
        Claim& operator=(Claim&& other) noexcept {
            check_owner(empty(), "a claim that still owns jobs was overwritten");
            first_ = other.first_;
            owned_ = other.owned_;
            other.owned_ = 0;
            return *this;
        }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        ~Claim() { check_owner(empty(), "a claim that still owns jobs was dropped"); }

        bool empty() const { return owned_ == 0; }
        bool owns(std::uint64_t job) const {
            return job >= first_ && job < first_ + 64 && (owned_ >> (job - first_) & 1) != 0;
        }
        // The jobs it owns, in order: for (j = c.first(); j != c.end(); j = c.after(j)).
        std::uint64_t first() const { return from(first_); }
        std::uint64_t after(std::uint64_t job) const { return from(job + 1); }
        static constexpr std::uint64_t end() { return ~std::uint64_t{0}; }

      private:
        friend class OrderedRing;
        std::uint64_t from(std::uint64_t job) const {
            for (; job < first_ + 64; ++job) {
                if (owns(job)) return job;
            }
            return end();
        }
        std::uint64_t first_ = 0;
        std::uint64_t owned_ = 0;
    };

    explicit OrderedRing(unsigned depth) : slots_(depth) {}

    unsigned depth() const { return static_cast<unsigned>(slots_.size()); }
    std::uint64_t head() const { return head_; }
    std::uint64_t claim_point() const { return claim_; }
    std::uint64_t tail() const { return tail_; }
    bool empty() const { return head_ == tail_; }
    // Slots free for pushing.
    unsigned room() const { return depth() - static_cast<unsigned>(tail_ - head_); }
    // Jobs a claim could take now, left-out ones among them.
    std::uint64_t unclaimed() const { return tail_ - claim_; }

    State state(std::uint64_t job) const { return slot(job).state; }
    // Parked jobs, waiting for a place.
    unsigned parked() const { return parked_; }

    // The holder of `c`: the payload of its job `job`, claimed or shared.
    Payload& payload(const Claim& c, std::uint64_t job) {
        Slot& s = slot(job);
        check_owner(
            c.owns(job) && s.job == job && (s.state == State::claimed || s.state == State::shared),
            "a job's payload reached without its claim");
        return s.payload;
    }
    // The caller: a job it pushed and has not taken, to read what no owner changes (its paths,
    // its progress counters).
    const Payload& pushed(std::uint64_t job) const {
        check_owner(job >= head_ && job < tail_, "a job read that is not in the ring");
        return slot(job).payload;
    }
    // The caller, once the listing has stopped and no claim is held: a job that nobody owns.
    Payload& unowned(std::uint64_t job) {
        Slot& s = slot(job);
        check_owner(
            job >= head_ && job < tail_ && s.state != State::claimed && s.state != State::shared,
            "an owned job reached as nobody's");
        return s.payload;
    }

    // The caller: the payload of the `k`-th slot past the tail, k < room(), to fill before pushing.
    Payload& past_tail(unsigned k) { return slot(tail_ + k).payload; }
    // The caller: the job past the tail joins the ring, to be counted (queued) or left out (done).
    void push(bool queued) {
        check_owner(room() > 0, "a push into a full ring");
        Slot& s = slot(tail_);
        s.state = queued ? State::queued : State::done;
        s.job = tail_++;
    }

    // Claims up to `most` of the queued jobs from the claim point on, all within 64 jobs of the
    // first; the jobs left out before and among them are passed. Empty when none is queued.
    Claim claim(unsigned most) {
        Claim c;
        while (claim_ < tail_ && slot(claim_).state != State::queued) ++claim_;
        c.first_ = claim_;
        unsigned taken = 0;
        while (claim_ < tail_ && taken < most && claim_ - c.first_ < 64) {
            Slot& s = slot(claim_);
            if (s.state == State::queued) {
                s.state = State::claimed;
                c.owned_ |= std::uint64_t{1} << (claim_ - c.first_);
                ++taken;
            }
            ++claim_;
        }
        return c;
    }
    // The caller: claims the head, when it is queued, parked or left to it in turn.
    Claim claim_head() {
        Slot& s = slot(head_);
        if (head_ == tail_ ||
            (s.state != State::queued && s.state != State::parked && s.state != State::in_turn)) {
            return Claim{};
        }
        if (s.state == State::queued) {
            check_owner(claim_ == head_, "a queued head behind the claim point");
            ++claim_;
        }
        if (s.state == State::parked) --parked_;
        return one(head_);
    }
    // Claims the earliest parked job, out of order; empty when none is parked.
    Claim claim_parked() {
        if (parked_ == 0) return Claim{};
        std::uint64_t job = head_;
        while (job < tail_ && slot(job).state != State::parked) ++job;
        check_owner(job < tail_, "a parked job the ring does not hold");
        --parked_;
        return one(job);
    }

    // The holder of `c`: its job `job` is done; its result is in the payload.
    void complete(Claim& c, std::uint64_t job) { release(c, job).state = State::done; }
    // The holder of `c`: `job` goes to a shared file. The claim returned owns it now, for whoever
    // ends that file to complete it with complete_shared.
    [[nodiscard]] Claim share(Claim& c, std::uint64_t job) {
        Slot& s = release(c, job);
        s.state = State::shared;
        Claim shared;
        shared.first_ = job;
        shared.owned_ = 1;
        return shared;
    }
    // The holder of `c`: `job` waits for a shared file's place, the ring's again.
    void park(Claim& c, std::uint64_t job) {
        release(c, job).state = State::parked;
        ++parked_;
    }
    // The holder of `c`: `job` ran short of descriptors or memory, and is left to the caller.
    void leave_in_turn(Claim& c, std::uint64_t job) { release(c, job).state = State::in_turn; }

    // The holder of `shared`, which share returned: its job is done, or left to the caller in
    // turn.
    void complete_shared(Claim& shared, bool in_turn = false) {
        const std::uint64_t job = shared.first_;
        check_owner(shared.owns(job), "a shared job completed without its claim");
        Slot& s = slot(job);
        check_owner(s.job == job && s.state == State::shared,
                    "a job completed as shared that is not");
        shared.owned_ = 0;
        s.state = in_turn ? State::in_turn : State::done;
    }

    // The caller: the head is done; it is taken, and its slot is free for a later push.
    Payload& take() {
        Slot& s = slot(head_);
        check_owner(head_ < tail_ && s.state == State::done, "a head taken before it is done");
        ++head_;
        if (claim_ < head_) claim_ = head_;  // the head was left out, or in turn
        return s.payload;
    }

    // A new listing: nothing is owned by anyone any more (every claim and plan has ended). Its
    // first job is `first`, the entries before it having been counted without the ring.
    void reset(std::uint64_t first = 0) {
        head_ = claim_ = tail_ = first;
        parked_ = 0;
    }

  private:
    struct Slot {
        Payload payload{};
        State state = State::done;
        std::uint64_t job = 0;  // which job the slot holds now
    };
    Slot& slot(std::uint64_t job) { return slots_[job % slots_.size()]; }
    const Slot& slot(std::uint64_t job) const { return slots_[job % slots_.size()]; }
    Slot& release(Claim& c, std::uint64_t job) {
        check_owner(c.owns(job), "a job moved on by a claim that does not own it");
        c.owned_ &= ~(std::uint64_t{1} << (job - c.first_));
        Slot& s = slot(job);
        check_owner(s.job == job && s.state == State::claimed, "a claimed job that is not claimed");
        return s;
    }
    Claim one(std::uint64_t job) {
        Slot& s = slot(job);
        s.state = State::claimed;
        Claim c;
        c.first_ = job;
        c.owned_ = 1;
        return c;
    }

    std::vector<Slot> slots_;
    std::uint64_t head_ = 0;
    std::uint64_t claim_ = 0;
    std::uint64_t tail_ = 0;
    unsigned parked_ = 0;
};

}  // namespace count
