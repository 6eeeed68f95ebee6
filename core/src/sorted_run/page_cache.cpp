#include "core/src/sorted_run/page_cache.h"

#include <limits>

#include <fmt/format.h>

#include "core/src/columnar/page_codec.h"
#include "core/src/sorted_run/run_crypto.h"

namespace rerazuder::core {
namespace {

struct PageRef {
    const ColumnPageHeader* column;
    const PageStat* page;
};

// Every placement is checked against the file before a byte is touched.
Result<PageRef> locate(const SortedRun& run, uint16_t column_id, uint64_t page_index) {
    const ColumnPageHeader* column = run.column(column_id);
    if (!column) return fail(Error::column_not_found(fmt::format("column {}", column_id)));
    if (page_index >= column->pages.size()) return fail(Error::invalid_argument("page seq out of range"));
    const PageStat& page = column->pages[page_index];
    if (page.offset > std::numeric_limits<uint64_t>::max() - page.compressed_len) {
        return fail(Error::invalid_argument("run page offset overflows"));
    }
    if (page.offset + page.compressed_len > run.file_len()) {
        return fail(Error::invalid_argument("run page is outside the mapped file"));
    }
    return PageRef{column, &page};
}

Result<std::vector<uint8_t>> open_stored(const SortedRun& run, const PageRef& ref, uint16_t column_id,
                                         uint64_t page_index, std::span<const uint8_t> stored) {
    return decrypt_page(run.encryption(), column_id, page_index, ref.column->encrypted != 0, stored);
}

}  // namespace

Result<std::vector<uint8_t>> PageCache::decode_page(const SortedRun& run, uint16_t column_id, uint64_t page_index) {
    auto ref = locate(run, column_id, page_index);
    if (!ref) return fail(std::move(ref.error()));
    if (const FileMap* map = run.map()) {
        return open_stored(run, *ref, column_id, page_index,
                           map->bytes().subspan(ref->page->offset, ref->page->compressed_len));
    }
    std::vector<uint8_t> stored(ref->page->compressed_len);
    if (auto r = read_exact_at(run.fd(), ref->page->offset, stored); !r) return fail(Error::io(std::move(r.error())));
    return open_stored(run, *ref, column_id, page_index, stored);
}

Result<NativeColumn> PageCache::decode_pages(const SortedRun& run, const TypeId& type, uint16_t column_id,
                                             uint64_t page_index, uint64_t rows) {
    auto bytes = decode_page(run, column_id, page_index);
    if (!bytes) return fail(std::move(bytes.error()));
    return decode_page_native(type, *bytes, rows);
}

Result<std::vector<uint8_t>> PageCache::read_mapped_page(const SortedRun& run, uint16_t column_id,
                                                         uint64_t page_index) {
    auto ref = locate(run, column_id, page_index);
    if (!ref) return fail(std::move(ref.error()));
    const FileMap* map = run.map();
    if (!map) return fail(Error::invalid_argument("parallel page decode requires an mmap-backed run"));
    return open_stored(run, *ref, column_id, page_index,
                       map->bytes().subspan(ref->page->offset, ref->page->compressed_len));
}

Result<NativeColumn> PageCache::decode_mapped_page(const SortedRun& run, const TypeId& type, uint16_t column_id,
                                                   uint64_t page_index, uint64_t rows) {
    auto bytes = read_mapped_page(run, column_id, page_index);
    if (!bytes) return fail(std::move(bytes.error()));
    return decode_page_native(type, *bytes, rows);
}

}  // namespace rerazuder::core
