// A record that keeps its last entries: beyond `limit` (none when 0) the oldest are dropped in
// batches, so an append costs O(1) amortised and an hour of streaming keeps flat memory. What was
// dropped is still counted.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace hwmodel {

template <typename T>
class BoundedRecord {
public:
    explicit BoundedRecord(uint64_t limit = 0) : limit_(limit) {}

    void SetLimit(uint64_t limit) {
        limit_ = limit;
        Trim();
    }
    void push_back(const T& item) {
        items_.push_back(item);
        Trim();
    }
    // Room for n more entries at the end, to be filled before the next call; then Trim().
    T* Extend(size_t n) {
        const size_t at = items_.size();
        items_.resize(at + n);
        return items_.data() + at;
    }
    // Keeps between limit and 2 * limit entries: each entry is moved once on average.
    void Trim() {
        if (limit_ && items_.size() > 2 * limit_) {
            const size_t drop = items_.size() - size_t(limit_);
            items_.erase(items_.begin(), items_.begin() + ptrdiff_t(drop));
            dropped_ += drop;
        }
    }
    void clear() {
        items_.clear();
        dropped_ = 0;
    }

    const std::vector<T>& Items() const { return items_; }
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const T& back() const { return items_.back(); }
    typename std::vector<T>::const_iterator begin() const { return items_.begin(); }
    typename std::vector<T>::const_iterator end() const { return items_.end(); }
    uint64_t Dropped() const { return dropped_; }             // entries no longer kept
    uint64_t Total() const { return dropped_ + items_.size(); } // entries ever recorded

private:
    uint64_t limit_;
    std::vector<T> items_;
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
