// The active positions on the time axis of one series: which frames hold a sample of a feature,
// which frames a mapper processes, which frames a training mask selects. A position is an index
// into the series' timestamp list, never a timestamp value.
//
// `data_` has three forms:
//   {}          every position 0 .. nb_elements_-1 is active (the full form);
//   {-1}        no position is active (the empty-data form);
//   {p0 < p1 ...} those positions, each in 0 .. nb_elements_-1.
// An explicit complete list is legal and counts as Full(), but only the validating constructors and
// UnionActiveElements turn it into the empty list. ({}, 0) is the empty object that erase and
// IntersectionActiveElements leave when nothing remains.
//
// Every failed operation raises RuntimeError and leaves the set as it was.
#pragma once

#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/types.h"

namespace boost::serialization {
class access;
}

namespace tavlix {

// One cursor over an Indexes, whichever form it walks. Comparisons require the other cursor to be
// of the same concrete class and raise std::bad_cast otherwise.
class IndexesIteratorBase {
 public:
  virtual ~IndexesIteratorBase() = default;

  virtual bool full() const = 0;     // walks a full-form set
  virtual bool reverse() const = 0;  // walks backwards
  virtual bool operator==(const IndexesIteratorBase& other) const = 0;
  // Whether this cursor comes after (>) or before (<) the other in its own walking order.
  virtual bool operator>(const IndexesIteratorBase& other) const = 0;
  virtual bool operator<(const IndexesIteratorBase& other) const = 0;
  virtual IndexesIteratorBase& operator++() = 0;
  virtual IndexesIteratorBase& operator--() = 0;
  virtual int operator*() const = 0;  // the current position

  // A new cursor of the same class at the same place.
  virtual std::shared_ptr<IndexesIteratorBase> Clone() const = 0;

 protected:
  IndexesIteratorBase() = default;
  IndexesIteratorBase(const IndexesIteratorBase&) = default;
  IndexesIteratorBase& operator=(const IndexesIteratorBase&) = default;
};

// The four cursors. A full-form cursor holds a position (`Cursor` is int) and a backward one steps
// it down; a sparse cursor holds an iterator into the list (a reverse one reads the entry before
// its base).
template <typename Cursor, bool kFull, bool kReverse>
class IndexesCursor : public IndexesIteratorBase {
 public:
  explicit IndexesCursor(Cursor at) : at_(at) {}

  bool full() const override { return kFull; }
  bool reverse() const override { return kReverse; }
  bool operator==(const IndexesIteratorBase& other) const override {
    return at_ == Same(other).at_;
  }
  bool operator>(const IndexesIteratorBase& other) const override {
    return Before(Same(other), *this);
  }
  bool operator<(const IndexesIteratorBase& other) const override {
    return Before(*this, Same(other));
  }
  IndexesIteratorBase& operator++() override {
    Step(1);
    return *this;
  }
  IndexesIteratorBase& operator--() override {
    Step(-1);
    return *this;
  }
  int operator*() const override {
    if constexpr (kFull) {
      return at_;
    } else {
      return *at_;
    }
  }
  std::shared_ptr<IndexesIteratorBase> Clone() const override {
    return std::make_shared<IndexesCursor>(*this);
  }

 private:
  static const IndexesCursor& Same(const IndexesIteratorBase& other) {
    return dynamic_cast<const IndexesCursor&>(other);
  }
  // Whether a comes before b in this cursor's walking order.
  static bool Before(const IndexesCursor& a, const IndexesCursor& b) {
    if constexpr (kFull && kReverse) {
      return a.at_ > b.at_;
    } else {
      return a.at_ < b.at_;
    }
  }
  void Step(int by) {
    if constexpr (kFull && kReverse) {
      at_ -= by;
    } else {
      at_ += by;
    }
  }

  Cursor at_;
};

// Walks 0, 1, 2, ... of a full-form set.
using IndexesIteratorFull = IndexesCursor<int, true, false>;
// Walks the explicit list of a sparse set.
using IndexesIteratorSparse = IndexesCursor<VecI::const_iterator, false, false>;
// Walks ..., 2, 1, 0 of a full-form set.
using IndexesReverseIteratorFull = IndexesCursor<int, true, true>;
// Walks the explicit list of a sparse set from its back.
using IndexesReverseIteratorSparse = IndexesCursor<VecI::const_reverse_iterator, false, true>;

// A cursor by value, forward (IndexesIterator) or backward (IndexesReverseIterator). Copying
// clones the cursor, so two handles never move each other. A full and a sparse handle are never
// equal.
template <bool kReverse>
class IndexesHandle {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = int;
  using difference_type = std::ptrdiff_t;
  using pointer = const int*;
  using reference = int;

  explicit IndexesHandle(std::shared_ptr<IndexesIteratorBase> it) : it_(std::move(it)) {}
  // A backward walk of an explicit list, from `it`.
  template <bool kBackward = kReverse, std::enable_if_t<kBackward, int> = 0>
  explicit IndexesHandle(const VecI::const_reverse_iterator& it)
      : it_(std::make_shared<IndexesReverseIteratorSparse>(it)) {}
  IndexesHandle(const IndexesHandle& other) : it_(other.it_->Clone()) {}
  IndexesHandle(IndexesHandle&& other) noexcept = default;
  IndexesHandle& operator=(const IndexesHandle& other) {
    if (this != &other) it_ = other.it_->Clone();
    return *this;
  }
  IndexesHandle& operator=(IndexesHandle&& other) noexcept = default;
  ~IndexesHandle() = default;

  bool operator==(const IndexesHandle& other) const {
    return it_->full() == other.it_->full() && *it_ == *other.it_;
  }
  bool operator!=(const IndexesHandle& other) const { return !(*this == other); }
  int operator*() const { return **it_; }
  IndexesHandle& operator++() {
    ++*it_;
    return *this;
  }

 private:
  std::shared_ptr<IndexesIteratorBase> it_;
};

using IndexesIterator = IndexesHandle<false>;
using IndexesReverseIterator = IndexesHandle<true>;

class Indexes {
 public:
  static constexpr float DATA_GROWTH_FACTOR = 1.5f;
  // Entries reserved at construction, so that a real-time list grows without reallocating often.
  static constexpr int RESERVED_ENTRIES = 1000;

  // ({-1}, 0): no data.
  Indexes();
  // Validates `list` against `nb` (see the header comment); an empty list means every position,
  // and a complete list is stored as the empty list.
  Indexes(const VecI& list, int nb);
  // The same from a list given in decreasing order, walked from `first` (its reverse begin).
  Indexes(const VecI& list, int nb, const VecI::const_reverse_iterator& first);

  bool Full() const;
  int size() const;
  bool NoData() const;
  // The i-th active position; 0 <= i < size().
  int operator[](int i) const;
  // Whether `pos` is active and, if so, its rank among the active positions (the storage position
  // of its sample). `rank` is written only when the answer is true.
  bool FindIndex(int pos, int& rank) const;
  // The rank in this set of every position of `wanted`, as a set over wanted's length. False, with
  // `ranks` untouched, when a position of `wanted` is not active here.
  bool FindIndex(const Indexes& wanted, Indexes& ranks) const;
  // The explicit list of active positions (empty for no data).
  VecI ReturnIndexes() const;
  // Compares the stored forms: an explicit complete list differs from the empty list.
  bool operator==(const Indexes& other) const;
  bool operator!=(const Indexes& other) const { return !(*this == other); }

  IndexesIterator begin() const;
  IndexesIterator end() const;

  // The stored form and the axis length, as they are.
  const VecI& data() const { return data_; }
  int nb_elements() const { return nb_elements_; }

  // Adds one inactive position at the end of the axis.
  void IncreaseSize();
  // Marks position `pos` active; it must lie after the last active one.
  void Append(int pos);
  // Raises what Append(pos) would raise, changing nothing.
  void CheckAppend(int pos) const;
  // Un-marks the newest position; false when it was not active.
  bool RemoveLastTimeStamp();
  // Replaces the empty-list form by the explicit list 0 .. nb_elements_-1.
  void EmptyToAllIndex();
  // Removes the i-th active position.
  void erase(int i);
  // In place; false when nothing remains (the set is then the empty object).
  bool IntersectionActiveElements(const Indexes& other);
  void UnionActiveElements(const Indexes& other);

 private:
  friend class boost::serialization::access;
  template <class Archive>
  void serialize(Archive& ar, unsigned int version);

  // Stores [first, last) over nb_elements_ by the rules of the validating constructors.
  template <typename Iterator>
  void Store(Iterator first, Iterator last);
  void Validate() const;
  void ReserveRoom();

  VecI data_;
  int nb_elements_ = 0;
};

}  // namespace tavlix
