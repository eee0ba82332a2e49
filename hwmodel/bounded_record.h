// A record that keeps its last entries: beyond `limit` (none when 0) the oldest are overwritten
// in place, a ring of `limit` entries, so an append costs O(1), nothing moves and an hour of
// streaming keeps flat memory without allocating once the ring is full. What was dropped is
// still counted.
//
// The former way (a vector that grows to twice the limit, then erases from the front) stays
// selectable with SetEraseFrontRecords(true), for the benchmark that times both; a record takes
// the setting when it is made.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace hwmodel {

namespace detail {
inline std::atomic<bool>& EraseFrontRecords() {
    static std::atomic<bool> on{false};
    return on;
}
} // namespace detail

// Records made after this call keep between limit and 2 * limit entries and erase from the front.
inline void SetEraseFrontRecords(bool on) { detail::EraseFrontRecords().store(on); }

template <typename T>
class BoundedRecord {
public:
    explicit BoundedRecord(uint64_t limit = 0)
        : eraseFront_(detail::EraseFrontRecords().load(std::memory_order_relaxed)) {
        SetLimit(limit);
    }

    // Keeps the newest min(size, limit) entries.
    void SetLimit(uint64_t limit) {
        if (eraseFront_) {
            limit_ = limit;
            TrimFront();
            return;
        }
        std::vector<T> kept = Items();
        const size_t keep = limit ? size_t(std::min<uint64_t>(limit, kept.size())) : kept.size();
        dropped_ += kept.size() - keep;
        limit_ = limit;
        items_.clear();
        head_ = 0;
        if (limit_ && !eraseFront_)
            items_.reserve(size_t(std::min<uint64_t>(limit_, kReserveMax / sizeof(T))));
        items_.insert(items_.end(), kept.end() - ptrdiff_t(keep), kept.end());
    }

    void push_back(T item) {
        if (eraseFront_) {
            items_.push_back(std::move(item));
            TrimFront();
        } else if (!limit_ || items_.size() < limit_) {
            items_.push_back(std::move(item));
        } else {
            items_[head_] = std::move(item);
            Advance(1);
        }
    }

    // Appends n entries; of more than the limit only the last limit are kept.
    void Append(const T* data, size_t n) {
        if (eraseFront_) {
            items_.insert(items_.end(), data, data + n);
            TrimFront();
            return;
        }
        if (limit_ && n > limit_) {
            dropped_ += n - limit_;
            data += n - limit_;
            n = size_t(limit_);
        }
        const size_t room = limit_ ? size_t(limit_) - items_.size() : n;
        const size_t grow = std::min(room, n);
        items_.insert(items_.end(), data, data + grow);
        data += grow;
        n -= grow;
        while (n) { // the ring is full: overwrite the oldest, up to the end of the storage
            const size_t run = std::min(n, items_.size() - head_);
            std::copy(data, data + run, items_.begin() + ptrdiff_t(head_));
            Advance(run);
            data += run;
            n -= run;
        }
    }

    void clear() {
        items_.clear();
        head_ = 0;
        dropped_ = 0;
    }

    // Entry i of the kept ones, oldest first.
    const T& operator[](size_t i) const {
        const size_t at = head_ + i;
        return items_[at < items_.size() ? at : at - items_.size()];
    }
    // The kept entries, oldest first.
    std::vector<T> Items() const {
        std::vector<T> out;
        out.reserve(items_.size());
        out.insert(out.end(), items_.begin() + ptrdiff_t(head_), items_.end());
        out.insert(out.end(), items_.begin(), items_.begin() + ptrdiff_t(head_));
        return out;
    }
    template <typename F>
    void ForEach(F&& f) const {
        for (size_t i = head_; i < items_.size(); ++i)
            f(items_[i]);
        for (size_t i = 0; i < head_; ++i)
            f(items_[i]);
    }
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const T& back() const { return (*this)[items_.size() - 1]; }
    uint64_t Dropped() const { return dropped_; }             // entries no longer kept
    uint64_t Total() const { return dropped_ + items_.size(); } // entries ever recorded

private:
    // A ring's storage is reserved up front up to this size (untouched pages cost nothing);
    // a larger limit grows the storage as entries come.
    static constexpr size_t kReserveMax = size_t(64) << 20;

    void Advance(size_t n) {
        head_ += n;
        if (head_ == items_.size())
            head_ = 0;
        dropped_ += n;
    }
    // The former way: between limit and 2 * limit entries, each entry moved once on average.
    void TrimFront() {
        if (limit_ && items_.size() > 2 * limit_) {
            const size_t drop = items_.size() - size_t(limit_);
            items_.erase(items_.begin(), items_.begin() + ptrdiff_t(drop));
            dropped_ += drop;
        }
    }

    bool eraseFront_;
    uint64_t limit_ = 0;
    std::vector<T> items_; // a ring when full: items_[head_] is the oldest
    size_t head_ = 0;
    uint64_t dropped_ = 0;
};

// A running checksum of everything a record saw, dropped or not: FNV-1a's step over 64-bit
// words (then the bytes left), so that it costs about one multiply per eight bytes.
struct RunningChecksum {
    uint64_t value = 0xcbf29ce484222325ull;
    void Add(const void* data, size_t bytes) {
        const auto* p = static_cast<const uint8_t*>(data);
        size_t i = 0;
        for (; i + 8 <= bytes; i += 8) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            value = (value ^ word) * 0x100000001b3ull;
        }
        for (; i < bytes; ++i)
            value = (value ^ p[i]) * 0x100000001b3ull;
    }
    template <typename T>
    void AddValue(const T& v) {
        Add(&v, sizeof(v));
    }
};

} // namespace hwmodel
