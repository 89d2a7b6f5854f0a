#pragma once
// A string-keyed map that remembers insertion order: lookups by hash, walks
// in the order keys were first added. Assigning to an existing key keeps its
// place; erasing removes it. The settings document, the sticky values and the
// experiment choices all keep the order in which they were read or made,
// because that order shows in the stored files and in telemetry.
#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace zembra {

template <class V>
class OrderedMap {
 public:
  using value_type = std::pair<const std::string, V>;
  using iterator = typename std::list<value_type>::iterator;
  using const_iterator = typename std::list<value_type>::const_iterator;

  OrderedMap() = default;
  OrderedMap(const OrderedMap& other) { *this = other; }
  OrderedMap(OrderedMap&& other) noexcept = default;
  OrderedMap& operator=(OrderedMap&& other) noexcept = default;
  OrderedMap& operator=(const OrderedMap& other) {
    if (this != &other) {
      // The index holds iterators into our own list, so it is rebuilt.
      std::list<value_type> copy(other.entries_);
      entries_.swap(copy);
      Reindex();
    }
    return *this;
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() {
    entries_.clear();
    index_.clear();
  }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  bool contains(const std::string& key) const { return index_.count(key) != 0; }

  // The value under `key`, or nullptr.
  V* find(const std::string& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  const V* find(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }

  // Adds `key` at the end, or replaces its value where it stands.
  V& set(const std::string& key, V value) {
    if (V* existing = find(key)) {
      *existing = std::move(value);
      return *existing;
    }
    entries_.emplace_back(key, std::move(value));
    auto last = std::prev(entries_.end());
    index_.emplace(last->first, last);
    return last->second;
  }

  // The value under `key`, added default-constructed at the end when absent.
  V& operator[](const std::string& key) {
    if (V* existing = find(key)) return *existing;
    return set(key, V{});
  }

  // True when `key` was there.
  bool erase(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    entries_.erase(it->second);
    index_.erase(it);
    return true;
  }

  bool operator==(const OrderedMap& other) const { return entries_ == other.entries_; }

 private:
  void Reindex() {
    index_.clear();
    index_.reserve(entries_.size());
    for (auto it = entries_.begin(); it != entries_.end(); ++it) index_.emplace(it->first, it);
  }

  std::list<value_type> entries_;
  std::unordered_map<std::string, iterator> index_;
};

}  // namespace zembra
