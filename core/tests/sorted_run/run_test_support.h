#pragma once

// Small fixtures for run tests: a scratch directory, a two-column schema,
// rows, and byte surgery on run files that can re-seal the digests so a
// mutation reaches the check behind them.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/sorted_run/run_assembly.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "platform/include/files.h"
#include "platform/include/hashing.h"

namespace rerazuder::core::testing {

using RunScratch = core::testing::ScratchDir;

inline RunSchema two_column_schema(uint64_t schema_id = 7) {
    RunSchema schema;
    schema.schema_id = schema_id;
    schema.columns = {{1, TypeId(TypeKind::Int64)}, {2, TypeId(TypeKind::Bytes)}};
    return schema;
}

inline std::vector<Row> sample_rows(std::size_t n, uint64_t first_id = 1, uint64_t epoch = 3) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < n; ++i) {
        Row row;
        row.row_id = RowId{first_id + i};
        row.committed_epoch = epoch;
        row.columns[1] = Value::int64(static_cast<int64_t>(i) * 10);
        row.columns[2] = Value::bytes({static_cast<uint8_t>('a' + i % 3)});
        rows.push_back(std::move(row));
    }
    return rows;
}

inline RunWriteOptions options_for(const RunSchema& schema, RunId run_id = 1, uint64_t epoch_created = 5) {
    RunWriteOptions options;
    options.run_id = run_id;
    options.schema = schema;
    options.epoch_created = epoch_created;
    return options;
}

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

inline uint64_t get_u64(const std::vector<uint8_t>& bytes, std::size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[at + static_cast<std::size_t>(i)];
    return v;
}

inline void put_u64(std::vector<uint8_t>& bytes, std::size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Header field offsets used by the surgery below.
inline constexpr std::size_t kContentHashAt = 28;
inline constexpr std::size_t kDirectoryOffsetAt = 112;
inline constexpr std::size_t kFooterOffsetAt = 136;

// Rewrites the content hash over the body and then the footer digest.
inline void reseal_digests(std::vector<uint8_t>& bytes, bool content_too) {
    const uint64_t dir = get_u64(bytes, kDirectoryOffsetAt);
    const uint64_t f = get_u64(bytes, kFooterOffsetAt);
    if (content_too && dir >= 256 && dir <= bytes.size()) {
        const auto body = platform::sha256(std::span(bytes).subspan(256, dir - 256));
        std::copy(body.begin(), body.end(), bytes.begin() + kContentHashAt);
    }
    if (bytes.size() >= 48 && f <= bytes.size() - 48) {
        const auto whole = platform::sha256(std::span(bytes).first(f));
        std::copy(whole.begin(), whole.end(), bytes.begin() + static_cast<std::ptrdiff_t>(f + 16));
    }
}

inline platform::fs::UniqueFd open_for_read(const std::string& path) {
    return std::move(*platform::fs::open_file(path, platform::fs::FileOpen::Read));
}

inline Result<SortedRun> open_run(const std::string& path, const RunSchema& schema, RunOpenOptions options = {}) {
    return SortedRun::open(open_for_read(path), schema, options);
}

// A new run file at `path`, a scratch directory's file: the directory is
// opened as a root and the run written through RunFileIn, as every run under
// a database root is.
inline Result<RunHeader> write_run_at(const std::string& path, const RunWriteOptions& options,
                                      std::span<const Row> rows,
                                      std::span<const std::optional<types::HlcTimestamp>> commit_hlcs = {}) {
    const std::filesystem::path at(path);
    auto dir = open_durable_root(at.parent_path().string());
    if (!dir) return fail(Error::io(std::move(dir.error())));
    return SortedRun::write(RunFileIn{&*dir, at.filename().string()}, options, rows, commit_hlcs);
}

inline std::string describe(const Error& e) { return std::string(error_kind_name(e.kind())) + ": " + e.message(); }

// Pages of a few made-up bytes each (one row per page), for the assembler:
// what is checked is where the bytes land, not what they decode to.
inline RunToAssemble hand_made_run(std::size_t columns = 2, std::size_t pages_per_column = 2) {
    RunToAssemble run;
    run.run_id = 9;
    run.row_count = pages_per_column;
    run.max_row_id = pages_per_column - 1;
    for (std::size_t c = 0; c < columns; ++c) {
        ColumnToWrite column;
        column.column_id = static_cast<uint16_t>(c);
        column.encoding = 6;
        for (std::size_t p = 0; p < pages_per_column; ++p) {
            column.pages.push_back(std::vector<uint8_t>(3 + p % 4, static_cast<uint8_t>(c)));
            PageStat stat;
            stat.row_count = 1;
            stat.min = std::vector<uint8_t>{static_cast<uint8_t>(p)};
            column.stats.push_back(stat);
        }
        run.columns.push_back(std::move(column));
    }
    run.row_id_index = std::vector<uint8_t>(16, 0);
    return run;
}

}  // namespace rerazuder::core::testing
