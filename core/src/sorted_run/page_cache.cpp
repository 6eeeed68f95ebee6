#include "core/src/sorted_run/page_cache.h"

#include <limits>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "core/src/cache/page_cache/decoded_page_cache.h"
#include "core/src/cache/page_cache/raw_page_cache.h"
#include "core/src/columnar/page_codec.h"
#include "core/src/columnar/native_column.h"
#include "core/src/sorted_run/run_crypto.h"
#include "platform/include/files.h"

namespace rerazuder::core {
namespace {

using platform::fs::read_exact_at;

struct PagePlace {
    bool encrypted;
    uint64_t offset;
    uint32_t length;
    uint32_t codec_length;  // once decrypted
};

// The page's place, checked before any byte is touched.
Result<PagePlace> locate(const SortedRun& run, uint16_t column_id, uint64_t page_seq) {
    const ColumnPageHeader* column = run.column(column_id);
    if (!column) return fail(Error::column_not_found(fmt::format("column {}", column_id)));
    if (page_seq >= column->pages.size()) return fail(Error::invalid_argument("page seq out of range"));
    const PageStat& page = column->pages[page_seq];
    if (page.offset > std::numeric_limits<uint64_t>::max() - page.compressed_len) {
        return fail(Error::invalid_argument("run page offset overflows"));
    }
    return PagePlace{column->encrypted != 0, page.offset, page.compressed_len, page.uncompressed_len};
}

PageKey key_of(const SortedRun& run, uint16_t column_id, uint64_t page_seq) {
    return page_key(run.caches().cache_namespace, run.header().run_id, column_id, page_seq);
}

// Every page read ends here, so no reader decodes a page whose length
// differs from what the column directory records for it.
Result<std::vector<uint8_t>> open_stored(const SortedRun& run, const PagePlace& place, uint16_t column_id,
                                         uint64_t page_seq, std::span<const uint8_t> stored) {
    auto bytes = decrypt_page(run.encryption(), column_id, page_seq, place.encrypted, stored);
    if (bytes && bytes->size() != place.codec_length) {
        return fail(Error::invalid_argument("sorted run page length differs from its metadata"));
    }
    return bytes;
}

Result<PageBytes> copy_from_map(const FileMap& map, const PagePlace& place) {
    const auto bytes = map.bytes();
    if (place.offset + place.length > bytes.size()) {
        return fail(Error::invalid_argument("run page is outside the mapped file"));
    }
    const auto page = bytes.subspan(static_cast<std::size_t>(place.offset), place.length);
    return std::make_shared<const std::vector<uint8_t>>(page.begin(), page.end());
}

Result<PageBytes> read_stored(const SortedRun& run, const PagePlace& place) {
    // The run's first page read maps it (its open reads only its ends); a
    // run that cannot be mapped is read by position.
    if (const FileMap* map = run.map()) return copy_from_map(*map, place);
    std::vector<uint8_t> stored(place.length);
    if (auto r = read_exact_at(run.fd(), place.offset, stored); !r) return fail(Error::io(std::move(r.error())));
    return std::make_shared<const std::vector<uint8_t>>(std::move(stored));
}

// Runs `use` on the key's shard if its lock is free; a busy shard is
// counted and passed over.
template <class Cache, class Use>
void with_shard_if_free(Cache& cache, const PageKey& key, Use&& use) {
    auto& slot = cache.slot_for(key);
    std::unique_lock lock(slot.mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        cache.count_try_lock_miss();
        return;
    }
    use(slot.shard);
}

void insert_decoded(DecodedPageCache& cache, const PageKey& key, const NativeColumn& column) {
    auto shared = std::make_shared<const NativeColumn>(column);
    auto& slot = cache.slot_for(key);
    std::lock_guard lock(slot.mutex);
    slot.shard.insert(key, std::move(shared));
}

// The page's codec bytes, the stored bytes offered to the raw page cache
// as `admission` says.
Result<std::vector<uint8_t>> read_admitted_page_bytes(const SortedRun& run, uint16_t column_id, uint64_t page_seq,
                                                      PageAdmission admission) {
    auto place = locate(run, column_id, page_seq);
    if (!place) return fail(std::move(place.error()));
    const PageKey key = key_of(run, column_id, page_seq);
    RawPageCache* cache = run.caches().raw.get();
    if (cache) {
        PageBytes hit;
        {
            auto& slot = cache->slot_for(key);
            std::lock_guard lock(slot.mutex);
            hit = slot.shard.get(key);
        }
        if (hit) return open_stored(run, *place, column_id, page_seq, *hit);
    }
    auto stored = read_stored(run, *place);
    if (!stored) return fail(std::move(stored.error()));
    if (cache) {
        auto& slot = cache->slot_for(key);
        std::lock_guard lock(slot.mutex);
        if (admission == PageAdmission::IfRoom) {
            (void)slot.shard.insert_if_room(key, *stored);
        } else {
            slot.shard.insert(key, *stored);
        }
    }
    return open_stored(run, *place, column_id, page_seq, **stored);
}

NativeColumn constant_epoch_column(uint64_t epoch, uint64_t rows) {
    const auto n = static_cast<std::size_t>(rows);
    return NativeColumn(NativeInt64{std::vector<int64_t>(n, static_cast<int64_t>(epoch)), all_valid_bitmap(n)});
}

}  // namespace

Result<std::vector<uint8_t>> PageCache::read_page_bytes(const SortedRun& run, uint16_t column_id,
                                                        uint64_t page_seq) {
    return read_admitted_page_bytes(run, column_id, page_seq, PageAdmission::Evicting);
}

Result<std::vector<uint8_t>> PageCache::read_page_bytes_nowait(const SortedRun& run, uint16_t column_id,
                                                               uint64_t page_seq) {
    auto place = locate(run, column_id, page_seq);
    if (!place) return fail(std::move(place.error()));
    const PageKey key = key_of(run, column_id, page_seq);
    RawPageCache* cache = run.caches().raw.get();
    PageBytes hit;
    if (cache) with_shard_if_free(*cache, key, [&](PageCacheShard& shard) { hit = shard.peek(key); });
    if (hit) return open_stored(run, *place, column_id, page_seq, *hit);
    // A file handle is one seek position: it is never read from the pool.
    const FileMap* map = run.map();
    if (!map) return fail(Error::invalid_argument("parallel page decode requires an mmap-backed run"));
    auto stored = copy_from_map(*map, *place);
    if (!stored) return fail(std::move(stored.error()));
    if (cache) with_shard_if_free(*cache, key, [&](PageCacheShard& shard) { shard.insert(key, *stored); });
    return open_stored(run, *place, column_id, page_seq, **stored);
}

Result<NativeColumn> PageCache::decode_page_cached(const SortedRun& run, const TypeId& type, uint16_t column_id,
                                                   uint64_t page_seq, uint64_t row_count) {
    const PageKey key = key_of(run, column_id, page_seq);
    DecodedPageCache* cache = run.caches().decoded.get();
    if (cache) {
        SharedColumn hit;
        {
            auto& slot = cache->slot_for(key);
            std::lock_guard lock(slot.mutex);
            hit = slot.shard.get(key);
        }
        if (hit) return NativeColumn(*hit);
    }
    auto bytes = read_page_bytes(run, column_id, page_seq);
    if (!bytes) return fail(std::move(bytes.error()));
    auto column = decode_page_native(type, *bytes, row_count);
    if (!column) return column;
    if (cache) insert_decoded(*cache, key, *column);
    return column;
}

Result<std::shared_ptr<const NativeColumn>> PageCache::shared_page(const SortedRun& run, const TypeId& type,
                                                                   uint16_t column_id, uint64_t page_seq,
                                                                   uint64_t row_count, PageAdmission admission) {
    const PageKey key = key_of(run, column_id, page_seq);
    DecodedPageCache* cache = run.caches().decoded.get();
    SharedColumn page;
    if (cache) {
        auto& slot = cache->slot_for(key);
        std::lock_guard lock(slot.mutex);
        page = slot.shard.get(key);
    }
    if (page) return page;
    auto bytes = read_admitted_page_bytes(run, column_id, page_seq, admission);
    if (!bytes) return fail(std::move(bytes.error()));
    auto column = decode_page_native(type, *bytes, row_count);
    if (!column) return fail(std::move(column.error()));
    auto shared = std::make_shared<const NativeColumn>(std::move(*column));
    if (cache) {
        auto& slot = cache->slot_for(key);
        std::lock_guard lock(slot.mutex);
        if (admission == PageAdmission::IfRoom) {
            (void)slot.shard.insert_if_room(key, shared);
        } else {
            slot.shard.insert(key, shared);
        }
    }
    return SharedColumn(std::move(shared));
}

Result<NativeColumn> PageCache::take_from_page(const SortedRun& run, const TypeId& type, uint16_t column_id,
                                               uint64_t page_seq, uint64_t row_count,
                                               std::span<const std::size_t> positions) {
    auto page = shared_page(run, type, column_id, page_seq, row_count);
    if (!page) return fail(std::move(page.error()));
    const std::size_t rows = (*page)->rows();  // asked once: each ask visits the storage
    for (std::size_t p : positions) {
        if (p >= rows) return fail(Error::invalid_argument("batch position outside its page"));
    }
    return (*page)->take(positions);
}

Result<NowaitPage> PageCache::decode_page_nowait(const SortedRun& run, const TypeId& type, uint16_t column_id,
                                                 uint64_t page_seq, uint64_t row_count) {
    const PageKey key = key_of(run, column_id, page_seq);
    DecodedPageCache* cache = run.caches().decoded.get();
    SharedColumn hit;
    if (cache) with_shard_if_free(*cache, key, [&](DecodedCacheShard& shard) { hit = shard.get(key); });
    if (hit) return NowaitPage{NativeColumn(*hit), key, false};
    auto bytes = read_page_bytes_nowait(run, column_id, page_seq);
    if (!bytes) return fail(std::move(bytes.error()));
    auto column = decode_page_native(type, *bytes, row_count);
    if (!column) return fail(std::move(column.error()));
    return NowaitPage{std::move(*column), key, true};
}

Result<NativeColumn> PageCache::read_column_cached(const SortedRun& run, uint16_t column_id) {
    const uint64_t rows = run.header().row_count;
    if (column_id == kEpochColumn && run.assigned_epoch()) return constant_epoch_column(*run.assigned_epoch(), rows);
    const TypeId& type = run.column_type(column_id);
    const ColumnPageHeader* entry = run.column(column_id);
    if (!entry || entry->pages.empty()) {
        return NativeColumn::all_null(native_kind_of(type), static_cast<std::size_t>(rows));
    }
    const std::size_t count = entry->pages.size();
    std::vector<std::optional<Result<NowaitPage>>> pages(count);
    auto decode = [&](std::size_t i) {
        pages[i] = decode_page_nowait(run, type, column_id, i, entry->pages[i].row_count);
    };
    if (count == 1) {
        decode(0);
    } else {
        tbb::parallel_for(std::size_t{0}, count, decode);
    }
    for (const auto& page : pages) {
        if (!*page) return fail(page->error());
    }
    if (DecodedPageCache* cache = run.caches().decoded.get()) {
        for (const auto& page : pages) {
            if ((*page)->fresh) insert_decoded(*cache, (*page)->key, (*page)->column);
        }
    }
    if (count == 1) return std::move((*pages[0])->column);
    std::vector<NativeColumn> columns;
    columns.reserve(count);
    for (auto& page : pages) columns.push_back(std::move((*page)->column));
    return NativeColumn::concat(columns);
}

std::vector<std::pair<uint16_t, NativeColumn>> PageCache::read_columns_lenient(
    const SortedRun& run, std::span<const uint16_t> column_ids) {
    std::vector<std::optional<NativeColumn>> read(column_ids.size());
    tbb::parallel_for(std::size_t{0}, column_ids.size(), [&](std::size_t i) {
        if (auto column = read_column_cached(run, column_ids[i])) read[i] = std::move(*column);
    });
    std::vector<std::pair<uint16_t, NativeColumn>> out;
    for (std::size_t i = 0; i < column_ids.size(); ++i) {
        if (read[i]) out.emplace_back(column_ids[i], std::move(*read[i]));
    }
    return out;
}

Result<std::vector<uint8_t>> PageCache::decode_page(const SortedRun& run, uint16_t column_id, uint64_t page_index) {
    return read_page_bytes(run, column_id, page_index);
}

Result<NativeColumn> PageCache::decode_pages(const SortedRun& run, const TypeId& type, uint16_t column_id,
                                             uint64_t page_index, uint64_t rows) {
    return decode_page_cached(run, type, column_id, page_index, rows);
}

Result<std::vector<uint8_t>> PageCache::read_mapped_page(const SortedRun& run, uint16_t column_id,
                                                         uint64_t page_index) {
    return read_page_bytes_nowait(run, column_id, page_index);
}

Result<NativeColumn> PageCache::decode_mapped_page(const SortedRun& run, const TypeId& type, uint16_t column_id,
                                                   uint64_t page_index, uint64_t rows) {
    auto page = decode_page_nowait(run, type, column_id, page_index, rows);
    if (!page) return fail(std::move(page.error()));
    DecodedPageCache* cache = run.caches().decoded.get();
    if (page->fresh && cache) {
        auto shared = std::make_shared<const NativeColumn>(page->column);
        with_shard_if_free(*cache, page->key,
                           [&](DecodedCacheShard& shard) { shard.insert(page->key, std::move(shared)); });
    }
    return std::move(page->column);
}

Result<NativeColumn> PageCache::get_or_decode(const SortedRun& run, uint16_t column_id) {
    return read_column_cached(run, column_id);
}

}  // namespace rerazuder::core
