#pragma once

// The trailer after the component slots of an embedding page that carries the
// generation metadata of the page's generated embeddings: "GEM1", the list
// length as u32 big-endian, then one optional metadata record per row in the
// binary record encoding. Pages without generated embeddings have none.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/error.h"
#include "core/src/value.h"

namespace rerazuder::core {

// The trailer bytes for the page's rows, or nothing when no row carries
// metadata. Failure: Full "embedding metadata page is too large".
Result<std::optional<std::vector<uint8_t>>> encode_embedding_trailer(std::span<const Value> rows);

// Turns the rows the trailer gives metadata to into generated embeddings;
// `rest` is every payload byte after the slots.
Result<void> apply_embedding_trailer(std::vector<Value>& rows, std::span<const uint8_t> rest);

}  // namespace rerazuder::core
