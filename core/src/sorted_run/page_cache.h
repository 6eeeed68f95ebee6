#pragma once

// Page reads of an opened run through the database's two shared page
// caches (the run's handles; a run without them reads afresh). The serial
// paths wait for a shard's lock; the non-waiting paths, which run on the
// data-parallel pool, only try it and go past a busy shard. No shard lock
// is held while a page is read from the file or decoded.

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/src/cache/page_cache/page_key.h"
#include "core/src/columnar/native_column.h"
#include "core/src/error.h"
#include "core/src/sorted_run/sorted_run.h"

namespace rerazuder::core {

// A page decoded by a non-waiting read; `fresh` when it was decoded rather
// than found in the decoded-page cache (the caller may insert it).
struct NowaitPage {
    NativeColumn column;
    PageKey key;
    bool fresh = false;
};

// How a page decoded on a miss is offered to the decoded-page cache. A read
// that comes back to its pages may push others out for them; a full scan
// streams its pages through and keeps one only where its shard has room, so
// a scan larger than the cache neither evicts the pages other reads keep
// finding nor throws out the pages it cached itself for the ones after them
// (the next scan then finds those kept and decodes only the rest).
enum class PageAdmission : uint8_t { Evicting, IfRoom };

class PageCache {
public:
    // The page's codec bytes (decrypted, still compressed), from the map or
    // by positioned reads; the stored bytes go through the raw page cache.
    // Codec bytes of another length than the directory records are refused:
    // InvalidArgument "sorted run page length differs from its metadata".
    static Result<std::vector<uint8_t>> read_page_bytes(const SortedRun& run, uint16_t column_id, uint64_t page_seq);
    // The same without waiting for a shard; a page the cache cannot serve is
    // copied out of the map, so a run without one fails.
    static Result<std::vector<uint8_t>> read_page_bytes_nowait(const SortedRun& run, uint16_t column_id,
                                                               uint64_t page_seq);
    // One page decoded, through the decoded-page cache. The caller owns the
    // column it gets.
    static Result<NativeColumn> decode_page_cached(const SortedRun& run, const TypeId& type, uint16_t column_id,
                                                   uint64_t page_seq, uint64_t row_count);
    // One page decoded, as the decoded-page cache holds it (decoded and
    // offered to the cache first when it holds none, as `admission` says):
    // shared, not copied.
    static Result<std::shared_ptr<const NativeColumn>> shared_page(
        const SortedRun& run, const TypeId& type, uint16_t column_id, uint64_t page_seq, uint64_t row_count,
        PageAdmission admission = PageAdmission::Evicting);
    // The rows at `positions` of one page, taken out of the decoded-page
    // cache's copy without copying the page (decoded and offered to the
    // cache first when it holds none). InvalidArgument "batch position
    // outside its page" for a position past the page.
    static Result<NativeColumn> take_from_page(const SortedRun& run, const TypeId& type, uint16_t column_id,
                                               uint64_t page_seq, uint64_t row_count,
                                               std::span<const std::size_t> positions);
    // One page decoded without waiting and without inserting.
    static Result<NowaitPage> decode_page_nowait(const SortedRun& run, const TypeId& type, uint16_t column_id,
                                                 uint64_t page_seq, uint64_t row_count);
    // The whole column over all the run's rows; pages decode in parallel.
    // The epoch column of a run with one assigned epoch is that epoch in
    // every row; a column the run lacks or without pages is all null.
    static Result<NativeColumn> read_column_cached(const SortedRun& run, uint16_t column_id);
    // Each listed column that could be read, in the order given; the
    // columns whose read failed are left out.
    static std::vector<std::pair<uint16_t, NativeColumn>> read_columns_lenient(const SortedRun& run,
                                                                               std::span<const uint16_t> column_ids);

    // The names the run readers call.
    static Result<std::vector<uint8_t>> decode_page(const SortedRun& run, uint16_t column_id, uint64_t page_index);
    static Result<NativeColumn> decode_pages(const SortedRun& run, const TypeId& type, uint16_t column_id,
                                             uint64_t page_index, uint64_t rows);
    static Result<std::vector<uint8_t>> read_mapped_page(const SortedRun& run, uint16_t column_id,
                                                         uint64_t page_index);
    // As decode_page_nowait, offering a freshly decoded page to the cache
    // when its shard is free.
    static Result<NativeColumn> decode_mapped_page(const SortedRun& run, const TypeId& type, uint16_t column_id,
                                                   uint64_t page_index, uint64_t rows);
    static Result<NativeColumn> get_or_decode(const SortedRun& run, uint16_t column_id);
};

}  // namespace rerazuder::core
