#pragma once

// A table's secondary indexes: one slot per index kind, each holding that
// kind's indexes (a map from column id to the column's index) as a value of
// a type only the kind knows. A kind's folder reads its slot through its own
// accessor (bitmap_indexes(), ann_indexes(), ...); nothing here names a kind.
//
// A value part of the table's state: copying it copies each slot's value,
// which copies each index's live part and shares its frozen layers, so a
// read view or snapshot taken after a freeze costs almost nothing and never
// sees later writes. A slot holds its value in place (no allocation of its
// own), and an empty slot copies as nothing.
//
// The learned-range models are not here: they are built whole from the
// table's single run and shared with readers as TableEngine's
// `run_range_indexes`, and have no per-row maintenance.

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "core/src/schema/index_def.h"
#include "core/src/schema/schema.h"

namespace rerazuder::core::index {

// One kind's indexes, of the type the kind's accessor names. Empty until the
// first change through the accessor makes a value there.
class IndexKindSlot {
public:
    // Room for the kinds' maps, held in place.
    static constexpr std::size_t kCapacity = 64;

    IndexKindSlot() = default;
    IndexKindSlot(const IndexKindSlot& other) { copy_from(other); }
    IndexKindSlot(IndexKindSlot&& other) noexcept { move_from(other); }
    IndexKindSlot& operator=(const IndexKindSlot& other) {
        if (this != &other) {
            reset();
            copy_from(other);
        }
        return *this;
    }
    IndexKindSlot& operator=(IndexKindSlot&& other) noexcept {
        if (this != &other) {
            reset();
            move_from(other);
        }
        return *this;
    }
    ~IndexKindSlot() { reset(); }

    // The value, made empty first when the slot holds none.
    template <typename T>
    T& get() {
        static_assert(fits<T>, "a kind's indexes must fit its slot");
        if (ops_ == nullptr) {
            new (storage_) T();
            ops_ = &kOps<T>;
        }
        assert(ops_ == &kOps<T>);
        return *std::launder(reinterpret_cast<T*>(storage_));
    }

    // The value; none when the slot holds none.
    template <typename T>
    const T* find() const {
        static_assert(fits<T>, "a kind's indexes must fit its slot");
        if (ops_ == nullptr) return nullptr;
        assert(ops_ == &kOps<T>);
        return std::launder(reinterpret_cast<const T*>(storage_));
    }

private:
    struct Ops {
        void (*copy)(const void* from, void* to);
        void (*move)(void* from, void* to) noexcept;
        void (*destroy)(void* value) noexcept;
    };

    template <typename T>
    static constexpr bool fits = sizeof(T) <= kCapacity && alignof(T) <= alignof(std::max_align_t) &&
                                 std::is_nothrow_move_constructible_v<T>;

    template <typename T>
    static constexpr Ops kOps = {
        .copy = [](const void* from, void* to) { new (to) T(*static_cast<const T*>(from)); },
        .move = [](void* from, void* to) noexcept { new (to) T(std::move(*static_cast<T*>(from))); },
        .destroy = [](void* value) noexcept { static_cast<T*>(value)->~T(); },
    };

    void copy_from(const IndexKindSlot& other) {
        if (other.ops_ == nullptr) return;
        other.ops_->copy(other.storage_, storage_);
        ops_ = other.ops_;
    }
    // Leaves `other` holding its moved-from value, as a moved-from map reads.
    void move_from(IndexKindSlot& other) noexcept {
        if (other.ops_ == nullptr) return;
        other.ops_->move(other.storage_, storage_);
        ops_ = other.ops_;
    }
    void reset() noexcept {
        if (ops_ == nullptr) return;
        ops_->destroy(storage_);
        ops_ = nullptr;
    }

    const Ops* ops_ = nullptr;
    alignas(std::max_align_t) std::byte storage_[kCapacity];
};

class TableIndexes {
public:
    // The kind's indexes, of the type its accessor names (only that accessor
    // calls these).
    template <typename T>
    T& of(IndexKind kind) {
        return slots_[static_cast<std::size_t>(kind)].get<T>();
    }
    template <typename T>
    const T& of(IndexKind kind) const {
        static const T none{};
        const T* value = slots_[static_cast<std::size_t>(kind)].find<T>();
        return value != nullptr ? *value : none;
    }

private:
    std::array<IndexKindSlot, kIndexKindFacts.size()> slots_;
};

// Empty indexes for the schema's definitions, kind by kind (each kind's row
// says which it makes). A definition whose options the index cannot take
// gets no index, so its rows are left out of it.
TableIndexes make_table_indexes(const Schema& schema);

// Whether every kind holds an index for exactly the schema's definitions of
// it, each made as make_table_indexes would make it.
bool table_indexes_fit_schema(const TableIndexes& indexes, const Schema& schema);

// Moves every live part into a frozen layer that copies share.
void freeze_table_indexes(TableIndexes& indexes);

// Whether some definition of the schema is maintained row by row here.
bool has_row_maintained_indexes(const Schema& schema);

// Whether a change to the table's rows leaves some index of the schema to
// be rebuilt: every kind is either filed row by row or built whole from the
// table's run.
bool has_indexes_built_from_rows(const Schema& schema);

}  // namespace rerazuder::core::index
