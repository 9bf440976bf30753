// PairSums: summed weights per region pair in an open-addressing table, for the region
// borders of prepare() and the seed nodes' borders of a cut.
#ifndef VORNIK_REFINED_PAIRSUMS_H
#define VORNIK_REFINED_PAIRSUMS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "refined/common.h"

VORNIK_REFINED_BEGIN

// Sums of contrast weights per region pair, keyed pairKey(a, b). forEach visits the pairs in
// slot order, which depends on the keys added and on nothing else.
class PairSums {
 public:
  explicit PairSums(size_t expected) {
    size_t capacity = 1024;
    while (capacity < expected * 2) capacity *= 2;
    keys_.assign(capacity, EMPTY);
    values_.assign(capacity, 0);
    setShift();
  }
  void add(uint64_t key, int64_t value) {
    if ((size_ + 1) * 2 > keys_.size()) grow();
    size_t i = slot(key);
    if (keys_[i] == EMPTY) {
      keys_[i] = key;
      ++size_;
    }
    values_[i] += value;
  }
  template <typename Visit>
  void forEach(Visit visit) const {
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] != EMPTY) visit(keys_[i], values_[i]);
    }
  }
  size_t size() const { return size_; }

 private:
  static constexpr uint64_t EMPTY = ~uint64_t(0);
  // The top bits of the product depend on every bit of the key (the low bits of the product
  // would ignore the first region of the pair, and all pairs with one seed node would meet).
  size_t slot(uint64_t key) const {
    const size_t mask = keys_.size() - 1;
    size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
    while (keys_[i] != EMPTY && keys_[i] != key) i = (i + 1) & mask;
    return i;
  }
  void grow() {
    std::vector<uint64_t> keys(keys_.size() * 2, EMPTY);
    std::vector<int64_t> values(keys_.size() * 2, 0);
    keys.swap(keys_);
    values.swap(values_);
    setShift();
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == EMPTY) continue;
      const size_t j = slot(keys[i]);
      keys_[j] = keys[i];
      values_[j] = values[i];
    }
  }
  void setShift() {
    shift_ = 64;
    for (size_t c = keys_.size(); c > 1; c >>= 1) --shift_;
  }
  std::vector<uint64_t> keys_;
  std::vector<int64_t> values_;
  size_t size_ = 0;
  int shift_ = 64;
};

// A small direct-mapped table of recent pairs in front of a PairSums: the pixel pairs of one
// border mostly come in short bursts (a pixel's neighbours below it, the pixels above a
// neighbour), and each burst then costs one add to the large table, whose slots are mostly
// cache misses. The sums are the same integers; flush() hands the rest over.
class RecentPairSums {
 public:
  explicit RecentPairSums(PairSums* sums) : sums_(sums) {
    for (Entry& e : recent_) e = Entry{EMPTY, 0};
  }
  ~RecentPairSums() { flush(); }
  RecentPairSums(const RecentPairSums&) = delete;
  RecentPairSums& operator=(const RecentPairSums&) = delete;
  void add(uint64_t key, int64_t value) {
    Entry& e = recent_[(key * 0x9E3779B97F4A7C15ull) >> (64 - BITS)];
    if (e.key != key) {
      if (e.key != EMPTY) sums_->add(e.key, e.value);
      e = Entry{key, 0};
    }
    e.value += value;
  }
  void flush() {
    for (Entry& e : recent_) {
      if (e.key != EMPTY) sums_->add(e.key, e.value);
      e = Entry{EMPTY, 0};
    }
  }

 private:
  static constexpr uint64_t EMPTY = ~uint64_t(0);
  static constexpr int BITS = 6;
  struct Entry {
    uint64_t key;
    int64_t value;
  };
  PairSums* sums_;
  Entry recent_[1 << BITS];
};

VORNIK_REFINED_END

#endif
