// Writes the seed corpus of the file-reader fuzz targets with the engine's
// own writers, under the directory given (one folder per target). Each seed
// is a selector byte, as its harness reads it, then a small valid file.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/cache/result_cache_record.h"
#include "core/src/catalog/catalog_file.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/reading.h"
#include "core/src/idempotency/idempotency_record.h"
#include "core/src/idempotency/idempotency_ledger.h"
#include "core/src/manifest/manifest.h"
#include "core/src/run_lookup/shard_codec.h"
#include "core/src/serialization/result_cache_entry.h"
#include "core/src/table/global_index_file.h"
#include "core/src/wal/segment_writer.h"
#include "core/src/wal/wal_head.h"
#include "core/tests/catalog/catalog_test_support.h"
#include "core/tests/fuzz/fuzz_support.h"

namespace {

using namespace rerazuder;
using namespace rerazuder::core;

std::filesystem::path out_dir;

template <class T>
T must(T result, const char* what) {
    if (!result) {
        std::fprintf(stderr, "fuzz_seed_writer: %s failed\n", what);
        std::exit(1);
    }
    return result;
}

void seed(const std::string& target, const std::string& name, uint8_t selector, std::span<const uint8_t> bytes) {
    std::filesystem::create_directories(out_dir / target);
    std::ofstream out(out_dir / target / name, std::ios::binary | std::ios::trunc);
    out.put(static_cast<char>(selector));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void catalog_seeds() {
    const CatalogKey key = fuzz::kFuzzKey;
    Catalog small;
    small.db_epoch = 3;
    small.next_table_id = 2;
    small.tables = {catalog_testing::live_table(1, "t")};
    const std::string text = *must(encode_catalog_envelope(small), "catalog encode");
    seed("catalog_file", "plain", 0, *must(seal_catalog_bytes(platform::as_byte_span(text), nullptr), "frame"));
    seed("catalog_file", "sealed", 1, *must(seal_catalog_bytes(platform::as_byte_span(text), &key), "seal"));
    const std::string every = *must(encode_catalog_envelope(catalog_testing::every_field_catalog()), "encode");
    seed("catalog_file", "every_field_text", 2, platform::as_byte_span(every));
}

std::vector<uint8_t> segment_bytes(FrameCipherPtr cipher) {
    auto file = *fuzz::memory_file({});
    const int fd = file.get();
    auto writer = must(SegmentWriter::create(std::move(file), "seed", 7, std::move(cipher), 0, Digest32{}, false),
                       "segment writer");
    const Row row{RowId{1}, 0, ColumnMap{{1, Value::int64(5)}, {2, Value::bytes({'a', 'b'})}}, false};
    const std::vector<Op> ops = {
        Op{Op::Put{1, Row::encode_list(std::span(&row, 1))}},
        Op{Op::Delete{1, {1, 2}}},
        Op{Op::CommitTimestamp{1'700'000'000'000'000'000}},
        Op{Op::IdempotencyKey{"app", "k1", 9, 60'000'000, types::HlcTimestamp{1'700'000'000'000'000, 1, 0}}},
        Op{Op::TxnCommit{2, {}}},
    };
    for (const Op& op : ops) (void)must(writer->write_frame(3, op), "segment frame");
    (void)must(writer->flush(), "segment flush");
    auto bytes = fuzz::file_contents(fd);
    writer->close();
    return bytes;
}

void segment_seeds() {
    seed("wal_segment", "plain", 0, segment_bytes(nullptr));
    seed("wal_segment", "sealed", 1, segment_bytes(*must(new_frame_cipher(fuzz::fuzz_key()), "log key")));
}

void head_seeds() {
    WalHead head;
    head.segment_number = 2;
    head.durable_length = 4096;
    head.generation = 5;
    head.prefix_digest.fill(0x11);
    seed("wal_head", "plain", 0, wal_head_bytes(head, std::nullopt));
    seed("wal_head", "keyed", 1, wal_head_bytes(head, fuzz::fuzz_key()));
}

void ledger_seeds() {
    // Far from expiring, so that a replay years later still loads them.
    const std::vector<StoredIdempotencyRecord> records = {
        {"app", "k1", 9, std::nullopt, IdempotencyCommitted{3, 2, types::HlcTimestamp{1'700'000'000'000'000, 1, 0}}},
        {"app", "k2", 10, uint64_t{4'102'444'800'000'000}, IdempotencyReserved{}},
    };
    const auto scratch = std::filesystem::temp_directory_path() / "rerazuder-fuzz-seeds";
    std::filesystem::create_directories(scratch);
    auto root = must(open_durable_root(scratch.string()), "scratch root");
    const auto ledger_file = [&](std::optional<KeyView> key) {
        std::vector<StoredIdempotencyRecord> saved = records;
        (void)must(save_idempotency_ledger(*root, key, saved), "ledger save");
        auto file = must(open_durable_file_for_read(*root, kIdempotencyLedgerFile), "ledger open");
        return fuzz::file_contents(file->get());
    };
    seed("idempotency_ledger", "plain", 0, ledger_file(std::nullopt));
    seed("idempotency_ledger", "sealed", 1, ledger_file(fuzz::fuzz_key()));
    seed("idempotency_ledger", "body", 2, platform::as_byte_span(encode_idempotency_body(records)));
    std::filesystem::remove_all(scratch);
}

void manifest_seeds() {
    Manifest manifest;
    manifest.table_id = 4;
    manifest.current_epoch = 9;
    manifest.next_row_id = 12;
    manifest.schema_id = 2;
    manifest.runs = {{1, 0, 3, 5}, {2, 1, 8, 6}};
    manifest.row_count = 11;
    manifest.flushed_epoch = 8;
    manifest.retired_runs = {{0, 7}};
    manifest.next_auto_increment = 12;
    manifest.ttl = TtlPolicy{3, 86'400'000'000'000};
    seed("manifest", "plain", 0, *must(manifest.file_bytes(std::nullopt), "manifest"));
    seed("manifest", "sealed", 1, *must(manifest.file_bytes(fuzz::fuzz_key()), "sealed manifest"));
}

void shard_seeds() {
    RunLocator stamped;
    stamped.run_id = 3;
    stamped.min_epoch = 2;
    stamped.max_epoch = 4;
    stamped.min_hlc = types::HlcTimestamp{1'700'000'000'000'000, 0, 0};
    stamped.max_hlc = types::HlcTimestamp{1'700'000'000'000'100, 2, 0};
    RunLocator older;
    older.run_id = 1;
    older.min_epoch = 1;
    older.max_epoch = 1;
    older.unstamped = true;
    const std::vector<RunLocator> both = {stamped, older};
    const std::vector<LookupEntryView> entries = {{5, both}, {9, std::span(&older, 1)}};
    seed("lookup_shard", "two_rows", 0, *must(encode_lookup_shard(entries, 0x5EED), "shard"));
}

void result_cache_seeds() {
    const ResultIdentity identity{4, 2, 9, 0xC0FFEE, 1};
    CachedResult rows;
    rows.condition_cols = {1};
    rows.footprint_bits = {0, 3};
    rows.data = std::vector<Row>{Row{RowId{3}, 9, ColumnMap{{1, Value::int64(7)}}, false}};
    seed("result_cache_record", "rows", 0, encode_result_cache_record(identity, encode_result_cache_entry(rows)));

    CachedResult columns;
    columns.condition_cols = {2};
    const std::vector<Value> values = {Value::int64(1), Value::null(), Value::int64(3)};
    columns.data = std::vector<CachedColumn>{{2, NativeColumn::from_values(TypeId(TypeKind::Int64), values)}};
    auto cipher = must(SealingCipher::create(fuzz::fuzz_key()), "result-cache key");
    auto sealed = *must(seal_result_cache_payload(**cipher, encode_result_cache_entry(columns)), "seal");
    seed("result_cache_record", "columns_sealed", 1, encode_result_cache_record(identity, sealed));
}

void global_index_keys_seeds() {
    PrimaryKeyLayer integers;
    for (uint64_t key : {3u, 4u, 5u, 900u}) integers.append_eight_byte_key(key, key * 2);
    seed("global_index_keys", "integers", 1, *must(encode_eight_byte_primary_keys(integers), "eight-byte keys"));

    PrimaryKeyLayer texts;
    const std::vector<std::vector<uint8_t>> keys = {{1, 2, 3, 4, 5, 6, 7, 8}, {'a'}, {'a', 'b'}, {'z', 0}};
    for (std::size_t i = 0; i < keys.size(); ++i) texts.append(keys[i], 7 + i);
    seed("global_index_keys", "texts", 0, encode_primary_key_entries(texts));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seed_writer DIR\n");
        return 2;
    }
    out_dir = argv[1];
    catalog_seeds();
    segment_seeds();
    head_seeds();
    ledger_seeds();
    manifest_seeds();
    shard_seeds();
    result_cache_seeds();
    global_index_keys_seeds();
    return 0;
}
