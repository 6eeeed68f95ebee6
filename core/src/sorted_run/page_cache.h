#pragma once

// Page reads of an opened run. This is the pass-through form of the shared
// page caches: every call reads and decodes afresh, with the caches' error
// texts, until the caching layer takes over behind the same entry points.

#include <cstdint>
#include <vector>

#include "core/src/columnar/native_column.h"
#include "core/src/error.h"
#include "core/src/sorted_run/sorted_run.h"

namespace rerazuder::core {

class PageCache {
public:
    // The page's codec bytes (decrypted, still compressed), from the map or
    // by positioned reads.
    static Result<std::vector<uint8_t>> decode_page(const SortedRun& run, uint16_t column_id, uint64_t page_index);
    static Result<NativeColumn> decode_pages(const SortedRun& run, const TypeId& type, uint16_t column_id,
                                             uint64_t page_index, uint64_t rows);
    // As decode_page, but only from the map.
    static Result<std::vector<uint8_t>> read_mapped_page(const SortedRun& run, uint16_t column_id,
                                                         uint64_t page_index);
    static Result<NativeColumn> decode_mapped_page(const SortedRun& run, const TypeId& type, uint16_t column_id,
                                                   uint64_t page_index, uint64_t rows);
};

}  // namespace rerazuder::core
