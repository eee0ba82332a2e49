// A FIFO of small values (DPCs, transfers) on a ring that only grows: once it has held its
// largest number of entries it never allocates again, where a std::deque allocates a node
// whenever its end crosses a block. Entries can be put at either end, looked up and taken out
// from the middle (rare: cancellation).
//
// The former queue (a std::deque) stays selectable with SetDequeQueues(true), for the benchmark
// that times both; a queue takes the setting whenever it is empty.
#pragma once

#include <cstddef>
#include <deque>
#include <iterator>
#include <vector>

namespace winsim {

void SetDequeQueues(bool on);
bool DequeQueues();

template <typename T>
class RingQueue {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;
        const_iterator(const RingQueue* q, size_t i) : q_(q), i_(i) {}
        const T& operator*() const { return q_->At(i_); }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }
        bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

    private:
        friend class RingQueue;
        const RingQueue* q_;
        size_t i_;
    };

    bool empty() const { return size() == 0; }
    size_t size() const { return deque_ ? former_.size() : count_; }

    void push_back(const T& v) {
        Latch();
        if (deque_)
            return former_.push_back(v);
        Grow();
        buf_[Slot(count_)] = v;
        ++count_;
    }
    void push_front(const T& v) {
        Latch();
        if (deque_)
            return former_.push_front(v);
        Grow();
        head_ = (head_ + buf_.size() - 1) & (buf_.size() - 1);
        buf_[head_] = v;
        ++count_;
    }
    const T& front() const { return At(0); }
    void pop_front() {
        if (deque_)
            return former_.pop_front();
        head_ = (head_ + 1) & (buf_.size() - 1);
        --count_;
    }
    void clear() {
        former_.clear();
        head_ = count_ = 0;
    }

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    // Takes out one entry; the later ones move up.
    void erase(const_iterator it) {
        if (deque_) {
            former_.erase(former_.begin() + std::ptrdiff_t(it.i_));
            return;
        }
        for (size_t i = it.i_; i + 1 < count_; ++i)
            buf_[Slot(i)] = buf_[Slot(i + 1)];
        --count_;
    }

private:
    size_t Slot(size_t i) const { return (head_ + i) & (buf_.size() - 1); }
    const T& At(size_t i) const { return deque_ ? former_[i] : buf_[Slot(i)]; }
    void Latch() {
        if (empty())
            deque_ = DequeQueues();
    }
    // Doubles the ring when full (its size stays a power of two), the entries in order from 0.
    void Grow() {
        if (count_ < buf_.size())
            return;
        std::vector<T> bigger(buf_.empty() ? 16 : buf_.size() * 2);
        for (size_t i = 0; i < count_; ++i)
            bigger[i] = buf_[Slot(i)];
        buf_.swap(bigger);
        head_ = 0;
    }

    std::vector<T> buf_;
    size_t head_ = 0, count_ = 0;
    bool deque_ = false;
    std::deque<T> former_;
};

} // namespace winsim
