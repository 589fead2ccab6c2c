#pragma once
// A list of orders that shares them: each order is one immutable copy on the
// heap, and copying the list, or handing one of its orders on, shares that
// copy instead of copying the order. The broker's current list, the
// session's orders and the journal's queue all hold the same copy of an
// order, so a push of thousands of orders is in memory once.
//
// An order changes only through edit(), while the list that made it is the
// only one holding it, as a reader completing what it read does; a list
// shared with another gets its own copy first. So lists may be shared
// between threads; a list itself is not thread-safe.

#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

#include "talvex/types.h"

namespace talvex {

using SharedOrder = std::shared_ptr<const Order>;

class SharedOrders {
  using Storage = std::vector<std::shared_ptr<Order>>;

 public:
  // Walks the orders themselves, not their handles.
  class const_iterator {
   public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Order;
    using difference_type = std::ptrdiff_t;
    using pointer = const Order*;
    using reference = const Order&;

    const_iterator() = default;
    explicit const_iterator(Storage::const_iterator at) : at_(at) {}

    reference operator*() const { return **at_; }
    pointer operator->() const { return at_->get(); }
    reference operator[](difference_type n) const { return *at_[n]; }

    const_iterator& operator++() { return ++at_, *this; }
    const_iterator operator++(int) { return const_iterator(at_++); }
    const_iterator& operator--() { return --at_, *this; }
    const_iterator operator--(int) { return const_iterator(at_--); }
    const_iterator& operator+=(difference_type n) { return at_ += n, *this; }
    const_iterator& operator-=(difference_type n) { return at_ -= n, *this; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return a.at_ - b.at_;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;
    friend auto operator<=>(const const_iterator&, const const_iterator&) = default;

    // The shared copy this position holds.
    SharedOrder shared() const { return *at_; }

   private:
    Storage::const_iterator at_;
  };
  using iterator = const_iterator;
  using value_type = Order;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = const Order&;
  using const_reference = const Order&;

  SharedOrders() = default;
  // Each order moves into a shared copy of its own. Implicit: it stands in
  // for a list of records.
  SharedOrders(std::vector<Order> orders);  // NOLINT(google-explicit-constructor)
  SharedOrders(std::initializer_list<Order> orders);

  bool empty() const noexcept { return orders_.empty(); }
  size_type size() const noexcept { return orders_.size(); }
  const Order& operator[](size_type i) const { return *orders_[i]; }
  const_iterator begin() const noexcept { return const_iterator(orders_.begin()); }
  const_iterator end() const noexcept { return const_iterator(orders_.end()); }
  // The shared copy of the i-th order, to hold on to without copying it.
  SharedOrder shared(size_type i) const { return orders_[i]; }
  // The i-th order, to change in place before the list is handed on. When
  // another list shares it, this list first gets a copy of its own, so a
  // change is never seen through another list.
  Order& edit(size_type i);

  void push_back(Order order) { orders_.push_back(std::make_shared<Order>(std::move(order))); }
  void reserve(size_type n) { orders_.reserve(n); }
  void clear() noexcept { orders_.clear(); }

  // Equal when they list equal orders in the same order.
  friend bool operator==(const SharedOrders& a, const SharedOrders& b);

 private:
  Storage orders_;
};

}  // namespace talvex
