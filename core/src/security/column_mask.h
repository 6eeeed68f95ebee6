#pragma once

// A column mask: how the values of one column of one table are hidden from
// every principal but administrators and the exempt subjects. Masks apply to
// values handed out; stored data never changes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/value.h"
#include "core/src/record_forms.h"
#include "platform/include/json.h"

namespace rerazuder::core {

enum class MaskStrategyKind : uint8_t { Null, Redact, Sha256 };

struct MaskStrategy {
    MaskStrategyKind kind = MaskStrategyKind::Null;
    // Redact.
    std::string replacement{};

    static MaskStrategy null() { return {}; }
    static MaskStrategy redact(std::string replacement);
    static MaskStrategy sha256() { return {MaskStrategyKind::Sha256, {}}; }

    friend bool operator==(const MaskStrategy&, const MaskStrategy&) = default;
};

// Shown "Null", "Sha256", "Redact { replacement: \"x\" }"; written
// {"kind":"null"}, {"kind":"sha256"}, {"kind":"redact","replacement":"x"}.
const MeasuredRecordForms<MaskStrategy>& record_forms(const MaskStrategy*);

// Tagged internally by "kind" (anywhere among the keys), or ["redact", "x"].
platform::json::ReadResult<MaskStrategy> read_mask_strategy(platform::json::Node node);

// The value as a masked column shows it. Null always gives null; Redact turns
// a byte string into the replacement's bytes and Sha256 into the 64 lowercase
// hex digits of its SHA-256 digest; any other value becomes null under both.
Value apply_mask_strategy(const MaskStrategy& strategy, const Value& value);

struct ColumnMask {
    std::string name{};
    std::string table{};
    // A column id of the table's schema.
    uint16_t column = 0;
    MaskStrategy strategy{};
    // User and role names that see the real values; empty exempts nobody,
    // "public" in any letter case everyone.
    std::vector<std::string> exempt_subjects{};

    friend bool operator==(const ColumnMask&, const ColumnMask&) = default;
};

// Written with all five keys.
const MeasuredRecordForms<ColumnMask>& record_forms(const ColumnMask*);

// name, table, column and strategy required; no exemptions by default.
platform::json::ReadResult<ColumnMask> read_column_mask(platform::json::Node node);

}  // namespace rerazuder::core
