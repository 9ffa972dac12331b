// The jobs of a listing in its order, and who owns each of them.
#pragma once

#include <cassert>
#include <cstdint>
#include <vector>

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
//   shared   a shared file's (a window plan's): whoever ends that plan completes it
//   parked   the ring's again: a big file waiting for a shared file's place; a claim takes it
//            again, out of order (claim_parked), or the caller as the head
//   in_turn  the caller's: its open lacked descriptors or memory, so the caller counts it itself
//   done     the caller's: its result is ready, and the caller takes it
//
// Sharing, parking or leaving a job in turn takes it out of its Claim, so no claim can end a job
// that is no longer its own; and a slot is pushed again only once the caller has taken its job, so
// no owner of an old job meets a new one. Not locked: every call is made under its user's one lock,
// but for the payload, which the job's owner alone touches meanwhile, and the slots past the tail,
// which are the caller's.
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
            assert(empty());
            first_ = other.first_;
            owned_ = other.owned_;
            other.owned_ = 0;
            return *this;
        }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        ~Claim() { assert(empty()); }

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
    Payload& payload(std::uint64_t job) { return slot(job).payload; }

    // The caller: the payload of the `k`-th slot past the tail, k < room(), to fill before pushing.
    Payload& past_tail(unsigned k) { return slot(tail_ + k).payload; }
    // The caller: the job past the tail joins the ring, to be counted (queued) or left out (done).
    void push(bool queued) {
        assert(room() > 0);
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
        Claim c;
        Slot& s = slot(head_);
        if (head_ == tail_ ||
            (s.state != State::queued && s.state != State::parked && s.state != State::in_turn)) {
            return c;
        }
        if (s.state == State::queued) {
            assert(claim_ == head_);
            ++claim_;
        }
        s.state = State::claimed;
        c.first_ = head_;
        c.owned_ = 1;
        return c;
    }
    // Claims the parked job `job`, out of order.
    Claim claim_parked(std::uint64_t job) {
        Slot& s = slot(job);
        assert(s.job == job && s.state == State::parked);
        s.state = State::claimed;
        Claim c;
        c.first_ = job;
        c.owned_ = 1;
        return c;
    }

    // The holder of `c`: its job `job` is done; its result is in the payload.
    void complete(Claim& c, std::uint64_t job) { release(c, job).state = State::done; }
    // The holder of `c`: `job` goes to a shared file, which completes it with complete_shared.
    void share(Claim& c, std::uint64_t job) { release(c, job).state = State::shared; }
    // The holder of `c`: `job` waits for a shared file's place, the ring's again.
    void park(Claim& c, std::uint64_t job) { release(c, job).state = State::parked; }
    // The holder of `c`: `job` lacked descriptors or memory, and is left to the caller.
    void leave_in_turn(Claim& c, std::uint64_t job) { release(c, job).state = State::in_turn; }

    // Whoever ends the shared file of `job`: it is done, or left to the caller in turn.
    void complete_shared(std::uint64_t job, bool in_turn = false) {
        Slot& s = slot(job);
        assert(s.job == job && s.state == State::shared);
        s.state = in_turn ? State::in_turn : State::done;
    }

    // The caller: the head is done; it is taken, and its slot is free for a later push.
    Payload& take() {
        Slot& s = slot(head_);
        assert(head_ < tail_ && s.state == State::done);
        ++head_;
        if (claim_ < head_) claim_ = head_;  // the head was left out, or in turn
        return s.payload;
    }

    // A new listing: nothing is owned by anyone any more (every claim and plan has ended).
    void reset() { head_ = claim_ = tail_ = 0; }

  private:
    struct Slot {
        Payload payload{};
        State state = State::done;
        std::uint64_t job = 0;  // which job the slot holds now
    };
    Slot& slot(std::uint64_t job) { return slots_[job % slots_.size()]; }
    const Slot& slot(std::uint64_t job) const { return slots_[job % slots_.size()]; }
    Slot& release(Claim& c, std::uint64_t job) {
        assert(c.owns(job));
        c.owned_ &= ~(std::uint64_t{1} << (job - c.first_));
        Slot& s = slot(job);
        assert(s.job == job && s.state == State::claimed);
        return s;
    }

    std::vector<Slot> slots_;
    std::uint64_t head_ = 0;
    std::uint64_t claim_ = 0;
    std::uint64_t tail_ = 0;
};

}  // namespace count
