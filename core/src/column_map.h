#pragma once

// A row's cells keyed by column id, held in one contiguous array sorted by
// column id. Rows carry a handful of cells, so a sorted array costs the cells'
// own bytes where a node-based map would add a heap node per cell, and lookups
// by binary search stay cheap. The interface is the subset of std::map the
// code uses; iteration is in ascending column id.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/src/value.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

class ColumnMap {
public:
    using key_type = uint16_t;
    using mapped_type = Value;
    using value_type = std::pair<uint16_t, Value>;
    using size_type = std::size_t;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    ColumnMap() = default;
    // A repeated column id keeps its first value, as std::map does.
    ColumnMap(std::initializer_list<value_type> cells) { insert(cells.begin(), cells.end()); }
    template <class It>
    ColumnMap(It first, It last) {
        insert(first, last);
    }

    iterator begin() noexcept { return cells_.begin(); }
    iterator end() noexcept { return cells_.end(); }
    const_iterator begin() const noexcept { return cells_.begin(); }
    const_iterator end() const noexcept { return cells_.end(); }
    const_iterator cbegin() const noexcept { return cells_.cbegin(); }
    const_iterator cend() const noexcept { return cells_.cend(); }

    // The cells themselves, in ascending column id: checks that read a list
    // of cells read a row's without a copy.
    const std::vector<value_type>& cells() const noexcept { return cells_; }

    size_type size() const noexcept { return cells_.size(); }
    bool empty() const noexcept { return cells_.empty(); }
    void clear() noexcept { cells_.clear(); }
    void reserve(size_type count) { cells_.reserve(count); }

    iterator lower_bound(uint16_t column) { return std::ranges::lower_bound(cells_, column, {}, &value_type::first); }
    const_iterator lower_bound(uint16_t column) const {
        return std::ranges::lower_bound(cells_, column, {}, &value_type::first);
    }

    iterator find(uint16_t column) {
        const auto it = lower_bound(column);
        return it != cells_.end() && it->first == column ? it : cells_.end();
    }
    const_iterator find(uint16_t column) const {
        const auto it = lower_bound(column);
        return it != cells_.end() && it->first == column ? it : cells_.end();
    }
    bool contains(uint16_t column) const { return find(column) != cells_.end(); }
    size_type count(uint16_t column) const { return contains(column) ? 1 : 0; }

    Value& at(uint16_t column) {
        const auto it = find(column);
        if (it == cells_.end()) platform::invariant_failed("ColumnMap::at: no such column");
        return it->second;
    }
    const Value& at(uint16_t column) const {
        const auto it = find(column);
        if (it == cells_.end()) platform::invariant_failed("ColumnMap::at: no such column");
        return it->second;
    }
    Value& operator[](uint16_t column) { return try_emplace(column).first->second; }

    // Leaves an existing cell untouched, as std::map does.
    template <class... Args>
    std::pair<iterator, bool> try_emplace(uint16_t column, Args&&... args) {
        const auto it = lower_bound(column);
        if (it != cells_.end() && it->first == column) return {it, false};
        return {cells_.emplace(it, std::piecewise_construct, std::forward_as_tuple(column),
                               std::forward_as_tuple(std::forward<Args>(args)...)),
                true};
    }
    template <class V>
    std::pair<iterator, bool> emplace(uint16_t column, V&& value) {
        return try_emplace(column, std::forward<V>(value));
    }
    std::pair<iterator, bool> insert(value_type cell) { return try_emplace(cell.first, std::move(cell.second)); }
    template <class It>
    void insert(It first, It last) {
        for (; first != last; ++first) try_emplace(first->first, first->second);
    }
    template <class V>
    std::pair<iterator, bool> insert_or_assign(uint16_t column, V&& value) {
        auto [it, inserted] = try_emplace(column, std::forward<V>(value));
        if (!inserted) it->second = std::forward<V>(value);
        return {it, inserted};
    }

    iterator erase(const_iterator position) { return cells_.erase(position); }
    iterator erase(iterator position) { return cells_.erase(position); }
    size_type erase(uint16_t column) {
        const auto it = find(column);
        if (it == cells_.end()) return 0;
        cells_.erase(it);
        return 1;
    }

    friend bool operator==(const ColumnMap&, const ColumnMap&) = default;

private:
    std::vector<value_type> cells_;
};

}  // namespace rerazuder::core
