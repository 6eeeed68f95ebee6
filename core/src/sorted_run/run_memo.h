#pragma once

// What an opened run decodes once and keeps while it is open: whole columns
// as values and single pages in their native form. Readers on several
// threads share one run: each entry is filled under its own lock, so two
// entries decode at once, a reader of a filled entry waits only for the map
// lock, and two readers of one missing entry decode it once.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/src/columnar/native_column.h"
#include "core/src/error.h"
#include "core/src/value.h"

namespace rerazuder::core {

template <class Key, class T>
class MemoSlots {
public:
    // The kept entry, or the one `make` gives, kept from now on. A failure
    // keeps nothing, so a later call tries again. Entries never move.
    template <class Make>
    Result<const T*> get(const Key& key, Make&& make) {
        Slot* slot = nullptr;
        {
            std::lock_guard lock(mutex_);
            auto& held = slots_[key];
            if (!held) held = std::make_unique<Slot>();
            slot = held.get();
        }
        std::lock_guard lock(slot->mutex);
        if (!slot->value) {
            Result<T> made = make();
            if (!made) return fail(std::move(made.error()));
            slot->value.emplace(std::move(*made));
        }
        return &*slot->value;
    }

    // Only with the run held exclusively.
    void erase(const Key& key) {
        std::lock_guard lock(mutex_);
        slots_.erase(key);
    }

private:
    struct Slot {
        std::mutex mutex;
        std::optional<T> value;
    };

    std::mutex mutex_;
    std::map<Key, std::unique_ptr<Slot>> slots_;
};

struct RunMemo {
    MemoSlots<uint16_t, std::vector<Value>> columns;
    MemoSlots<std::pair<uint16_t, uint64_t>, NativeColumn> pages;  // (column id, page)
};

}  // namespace rerazuder::core
