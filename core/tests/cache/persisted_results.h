#pragma once

// Cached results for the result-cache tests and entry files written the way
// the worker writes them, so a test can lay out a cache directory directly.

#include <cstdint>
#include <string>
#include <vector>

#include "core/src/cache/result_cache_record.h"
#include "core/src/cache/result_cache_store.h"
#include "core/src/serialization/result_cache_entry.h"
#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core::testing {

// `rows` rows, each holding `seed` in column 1: 40 bytes charged a row.
inline CachedResult rows_result(std::size_t rows, int64_t seed, std::vector<uint16_t> condition_cols = {2}) {
    std::vector<Row> data(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        data[i].row_id = RowId{i};
        data[i].committed_epoch = 1;
        data[i].columns.emplace(1, Value::int64(seed));
    }
    return CachedResult{std::move(condition_cols), {0, 1}, std::move(data)};
}

// Large enough to be persisted.
inline CachedResult persistable_result(int64_t seed) { return rows_result(120, seed); }

inline std::vector<uint8_t> record_of(const ResultIdentity& identity, const CachedResult& result,
                                      const SealingCipher* cipher = nullptr) {
    std::vector<uint8_t> payload = encode_result_cache_entry(result);
    if (cipher != nullptr) {
        auto sealed = seal_result_cache_payload(*cipher, payload);
        EXPECT_TRUE(sealed);
        payload = std::move(*sealed);
    }
    return encode_result_cache_record(identity, payload);
}

inline void write_bytes(const ScratchDir& scratch, const std::string& rel, const std::vector<uint8_t>& bytes) {
    scratch.write(rel, std::string(bytes.begin(), bytes.end()));
}

// The entry file of `identity.key` in the directory `dir` under the scratch.
inline void write_entry_file(const ScratchDir& scratch, const std::string& dir, const ResultIdentity& identity,
                             const CachedResult& result, const SealingCipher* cipher = nullptr) {
    write_bytes(scratch, dir + "/" + result_cache_entry_file_name(identity.key), record_of(identity, result, cipher));
}

}  // namespace rerazuder::core::testing
