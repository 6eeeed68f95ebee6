#pragma once

// Stable facts about a list of conditions that need no evaluation: a 64-bit
// fingerprint per condition that ignores the order and repeats of set-like
// arguments, the key of a cached scan built from the fingerprints, the
// projection and the read epoch, the column ids the conditions touch, and
// the order in which a filtered query resolves them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/src/sorted_run/search/query_condition.h"

namespace rerazuder::core {

// SipHash-1-3 (zero key) over the condition's canonical byte stream.
uint64_t condition_fingerprint(const QueryCondition& condition);

// Independent of the conditions' order; a repeated condition changes it, and
// an absent projection differs from an empty one.
uint64_t result_cache_key(std::span<const QueryCondition> conditions,
                          const std::optional<std::vector<uint16_t>>& projection, uint64_t epoch);

// The column of every condition but Pk, in list order, repeats kept.
std::vector<uint16_t> condition_column_ids(std::span<const QueryCondition> conditions);
// The same, ascending and each once.
std::vector<uint16_t> sorted_unique_column_ids(std::span<const QueryCondition> conditions);

// The ids of the (id, name) pairs whose name is listed, in the pairs' order.
std::vector<uint16_t> column_ids_for_names(std::span<const std::pair<uint16_t, std::string>> columns,
                                           std::span<const std::string> names);

// 0 for key, bitmap and null conditions, 1 for ranges and MinHash, 2 for
// ANN, FM and sparse: a filtered query resolves cheaper ranks first.
uint8_t condition_evaluation_rank(const QueryCondition& condition);

}  // namespace rerazuder::core
