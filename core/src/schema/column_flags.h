#pragma once

// The flag set of a column. Bits 0x04 and 0x10 have no rule of their own but
// are kept as stored; a set of 64 or more is refused by the schema check.

#include <cstdint>
#include <string>

#include "core/src/record_forms.h"

namespace rerazuder::core {

struct ColumnFlags {
    static constexpr uint32_t kNullable = 0x01;
    static constexpr uint32_t kPrimaryKey = 0x02;
    static constexpr uint32_t kEncrypted = 0x08;
    static constexpr uint32_t kAutoIncrement = 0x20;
    // Every set at or above this carries a bit no rule knows.
    static constexpr uint32_t kFirstUnknown = 64;

    uint32_t bits = 0;

    bool nullable() const { return (bits & kNullable) != 0; }
    bool primary_key() const { return (bits & kPrimaryKey) != 0; }
    bool encrypted() const { return (bits & kEncrypted) != 0; }
    bool auto_increment() const { return (bits & kAutoIncrement) != 0; }

    friend bool operator==(const ColumnFlags&, const ColumnFlags&) = default;
};

// "ColumnFlags { bits: 3 }".
const MeasuredRecordForms<ColumnFlags>& record_forms(const ColumnFlags*);

}  // namespace rerazuder::core
