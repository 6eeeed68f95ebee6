#pragma once

// What an online index build was asked to do, captured once when the request
// is accepted and kept as the job's definition: the table, the change and
// the table's schema sequence at the time, which the build must still find
// when it validates and publishes.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/schema/index_build_kind.h"

namespace rerazuder::core {

inline constexpr std::uint16_t kIndexBuildSpecVersion = 1;

struct IndexBuildSpec {
    std::uint16_t version = kIndexBuildSpecVersion;
    std::string table;
    std::uint64_t expected_schema_sequence = 0;
    IndexBuildKind kind;

    friend bool operator==(const IndexBuildSpec&, const IndexBuildSpec&) = default;
};

// {"version":1,"table":T,"expected_schema_sequence":N,"kind":K}, compact.
std::string index_build_spec_to_json(const IndexBuildSpec& spec);

// The object form (the four keys in any order, no other) or the
// four-element array; nothing but whitespace after it. The version is
// whatever the text says: refusing versions is the caller's.
json::ReadResult<IndexBuildSpec> read_index_build_spec_text(std::string_view text);

}  // namespace rerazuder::core
