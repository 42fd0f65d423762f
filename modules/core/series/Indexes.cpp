#include "core/series/Indexes.h"

#include <algorithm>
#include <numeric>

#include "utils/errors.h"
#include "utils/matrix_helpers.h"

namespace tavlix {

namespace {

bool IsNoDataList(const VecI& list) { return list.size() == 1 && list[0] == -1; }

}  // namespace

// Each constructor reserves its room before it fills the list, so that building a set costs one
// allocation.
Indexes::Indexes() {
  ReserveRoom();
  data_.push_back(-1);
}

template <typename Iterator>
void Indexes::Store(Iterator first, Iterator last) {
  data_.reserve(std::max<std::ptrdiff_t>(RESERVED_ENTRIES, std::distance(first, last)));
  data_.assign(first, last);
  Validate();
  if (static_cast<int>(data_.size()) == nb_elements_ && data_.front() != -1) data_.clear();
}

Indexes::Indexes(const VecI& list, int nb) : nb_elements_(nb) { Store(list.cbegin(), list.cend()); }

Indexes::Indexes(const VecI& list, int nb, const VecI::const_reverse_iterator& first)
    : nb_elements_(nb) {
  Store(first, list.crend());
}

void Indexes::Validate() const {
  if (nb_elements_ <= 0) TAVLIX_THROW(RuntimeError, "Index vector can't be of size 0");
  if (!data_.empty()) {
    if (data_.back() >= nb_elements_) TAVLIX_THROW(RuntimeError, "Wrong size of index vector");
    if (data_.front() < 0 && !IsNoDataList(data_)) TAVLIX_THROW(RuntimeError, "Negative index");
  }
  for (std::size_t i = 1; i < data_.size(); ++i) {
    if (data_[i - 1] >= data_[i]) {
      TAVLIX_THROW(RuntimeError, "Index vector should be a vector of strictly increasing indexes");
    }
  }
}

void Indexes::ReserveRoom() {
  if (data_.capacity() < static_cast<std::size_t>(RESERVED_ENTRIES)) {
    data_.reserve(RESERVED_ENTRIES);
  }
}

bool Indexes::Full() const {
  return data_.empty() || (static_cast<int>(data_.size()) == nb_elements_ && data_.front() != -1);
}

int Indexes::size() const {
  if (Full()) return nb_elements_;
  if (IsNoDataList(data_)) return 0;
  return static_cast<int>(data_.size());
}

bool Indexes::NoData() const { return nb_elements_ == 0 || IsNoDataList(data_); }

int Indexes::operator[](int i) const {
  if (i < 0 || i >= size()) {
    TAVLIX_THROW(RuntimeError, "Index: ", i, " out of range, max value: ", size());
  }
  return data_.empty() ? i : data_[i];
}

bool Indexes::FindIndex(int pos, int& rank) const {
  if (pos < 0 || pos >= nb_elements_) return false;
  if (Full()) {
    rank = pos;
    return true;
  }
  // From the back: real-time lookups ask for recent frames of long lists.
  for (int r = static_cast<int>(data_.size()) - 1; r >= 0; --r) {
    if (data_[r] < pos) return false;
    if (data_[r] == pos) {
      rank = r;
      return true;
    }
  }
  return false;
}

bool Indexes::FindIndex(const Indexes& wanted, Indexes& ranks) const {
  if (nb_elements_ != wanted.nb_elements_) {
    TAVLIX_THROW(RuntimeError, "Comparaison between indexes of different size objects");
  }
  if (Full()) {
    ranks = wanted;
    return true;
  }
  if (wanted.Full() || NoData() || wanted.NoData()) return false;

  VecI collected;
  collected.reserve(wanted.data_.size());
  int rank = static_cast<int>(data_.size()) - 1;
  for (auto w = wanted.data_.crbegin(); w != wanted.data_.crend(); ++w) {
    while (rank >= 0 && data_[rank] > *w) --rank;
    if (rank < 0 || data_[rank] < *w) return false;
    collected.push_back(rank);
    --rank;
  }
  // What the reverse-order constructor would store: every rank lies below this list's length, so
  // the ranks are valid and never a complete list. Assigning reuses the room `ranks` has.
  ranks.data_.assign(collected.crbegin(), collected.crend());
  ranks.nb_elements_ = wanted.nb_elements_;
  return true;
}

VecI Indexes::ReturnIndexes() const {
  if (data_.empty()) {
    VecI all(nb_elements_);
    std::iota(all.begin(), all.end(), 0);
    return all;
  }
  if (IsNoDataList(data_)) return {};
  return data_;
}

bool Indexes::operator==(const Indexes& other) const {
  return nb_elements_ == other.nb_elements_ && data_ == other.data_;
}

IndexesIterator Indexes::begin() const {
  if (Full()) return IndexesIterator(std::make_shared<IndexesIteratorFull>(0));
  if (IsNoDataList(data_)) {
    return IndexesIterator(std::make_shared<IndexesIteratorSparse>(data_.cend()));
  }
  return IndexesIterator(std::make_shared<IndexesIteratorSparse>(data_.cbegin()));
}

IndexesIterator Indexes::end() const {
  if (Full()) return IndexesIterator(std::make_shared<IndexesIteratorFull>(nb_elements_));
  return IndexesIterator(std::make_shared<IndexesIteratorSparse>(data_.cend()));
}

void Indexes::IncreaseSize() {
  ++nb_elements_;
  if (data_.empty()) {
    data_.resize(nb_elements_ - 1);
    std::iota(data_.begin(), data_.end(), 0);
  }
  if (nb_elements_ == 1) {
    data_.assign(1, -1);
  } else if (static_cast<std::size_t>(nb_elements_ - 1) == data_.capacity()) {
    data_.reserve(static_cast<int>(nb_elements_ + nb_elements_ * DATA_GROWTH_FACTOR));
  }
}

void Indexes::Append(int pos) {
  CheckAppend(pos);
  if (IsNoDataList(data_)) {
    data_[0] = pos;
  } else {
    data_.push_back(pos);
  }
}

void Indexes::CheckAppend(int pos) const {
  if (pos >= nb_elements_) {
    TAVLIX_THROW(RuntimeError, "out of range element: ", pos, ", limit: ", nb_elements_);
  }
  if (data_.empty()) TAVLIX_THROW(RuntimeError, "append an index on an already full vector");
  if (data_.back() >= pos) {
    TAVLIX_THROW(RuntimeError, "non increasing index, element: ", pos,
                 ", last element in index: ", data_.back());
  }
}

bool Indexes::RemoveLastTimeStamp() {
  if (data_.empty()) {
    TAVLIX_THROW(RuntimeError,
                 "not supposed to remove last timestamp in this case, it should only be in RTmode");
  }
  if (data_.back() != nb_elements_ - 1) return false;
  data_.pop_back();
  if (data_.empty()) data_.push_back(-1);
  return true;
}

void Indexes::EmptyToAllIndex() {
  if (!data_.empty()) return;
  data_.resize(nb_elements_);
  std::iota(data_.begin(), data_.end(), 0);
}

void Indexes::erase(int i) {
  if (i < 0 || i >= size()) TAVLIX_THROW(RuntimeError, "Index ", i, " out of range");
  EmptyToAllIndex();
  data_.erase(data_.begin() + i);
  if (data_.empty()) nb_elements_ = 0;
}

namespace {

void CheckComparable(const Indexes& a, const Indexes& b) {
  if (a.nb_elements() != b.nb_elements()) {
    TAVLIX_THROW(RuntimeError, "Comparison of two Indexes representing different objects");
  }
  if (a.NoData() || b.NoData()) {
    TAVLIX_THROW(RuntimeError, "Comparaison between empty Indexes not allowed");
  }
}

}  // namespace

bool Indexes::IntersectionActiveElements(const Indexes& other) {
  CheckComparable(*this, other);
  if (other.Full()) return true;
  if (Full()) {
    data_ = other.data_;
    return true;
  }
  Intersection(data_, other.data_, 0);
  if (!data_.empty()) return true;
  nb_elements_ = 0;
  return false;
}

void Indexes::UnionActiveElements(const Indexes& other) {
  CheckComparable(*this, other);
  if (other.Full()) {
    data_.clear();
  } else if (!Full()) {
    data_ = Union(data_, other.data_, 0);
  }
  if (static_cast<int>(data_.size()) == nb_elements_) data_.clear();
}

}  // namespace tavlix
