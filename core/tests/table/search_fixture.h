#pragma once

// A table in memory for the ranked-search tests: column 1 an Int64 id, 2 an
// Embedding of 2 under an ANN index (dense, so distances are cosine), 3 the
// sparse column under a sparse index, 4 a Bytes set (JSON array) under a
// MinHash index (one row per band, so any shared minimum makes a
// candidate), 5 a nullable Int64 tag. Rows go into the memtable at epoch
// 1 and their cells into the indexes, so what an index returns can be made
// invisible by a later deletion.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/index/ann/ann_index.h"
#include "core/src/index/ann/ann_maintenance.h"
#include "core/src/index/minhash/minhash_index.h"
#include "core/src/index/sparse/sparse_index.h"
#include "core/src/memtable/memtable.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core::testing {

inline const SnapshotStamp kSearchStamp{types::HlcTimestamp{1000, 0, 0}, 5};

inline Value bytes_of(const std::string& text) { return Value::bytes(std::vector<uint8_t>(text.begin(), text.end())); }

struct SearchRow {
    SearchRow(uint64_t id_, std::optional<std::vector<float>> embedding_ = std::nullopt,
              std::vector<SparseEntry> sparse_ = {}, std::optional<std::string> set_ = std::nullopt,
              std::optional<int64_t> tag_ = std::nullopt)
        : id(id_), embedding(std::move(embedding_)), sparse(std::move(sparse_)), set(std::move(set_)), tag(tag_) {}

    uint64_t id = 0;
    std::optional<std::vector<float>> embedding;
    std::vector<SparseEntry> sparse;
    std::optional<std::string> set;  // JSON text
    std::optional<int64_t> tag;
};

class SearchTable {
public:
    explicit SearchTable(AnnOptions ann = dense_ann()) {
        Schema schema;
        schema.schema_id = 1;
        auto column = [](uint16_t id, const char* name, TypeId type) {
            ColumnDef def;
            def.id = id;
            def.name = name;
            def.ty = std::move(type);
            def.flags.bits = ColumnFlags::kNullable;
            return def;
        };
        schema.columns = {column(1, "id", TypeId(TypeKind::Int64)), column(2, "emb", TypeId::embedding(2)),
                          column(3, "terms", TypeId(TypeKind::Bytes)), column(4, "tags", TypeId(TypeKind::Bytes)),
                          column(5, "tag", TypeId(TypeKind::Int64))};
        auto index = [](uint16_t id, IndexKind kind) {
            IndexDef def;
            def.name = "i" + std::to_string(id);
            def.column_id = id;
            def.kind = kind;
            return def;
        };
        schema.indexes = {index(2, IndexKind::Ann), index(3, IndexKind::Sparse), index(4, IndexKind::MinHash)};
        table = make_table_engine(7, "docs", schema);
        auto& indexes = table.mutable_memory(table_internal).indexes;
        ann_indexes(indexes).insert_or_assign(2, index::AnnIndex(2, 16, 64, 64, ann));
        sparse_indexes(indexes).insert_or_assign(3, SparseIndex());
        minhash_indexes(indexes).insert_or_assign(4, index::MinHashIndex::make(128, 128).value());
    }

    static AnnOptions dense_ann() {
        AnnOptions options;
        options.quantization = AnnQuantization::dense();
        return options;
    }

    // The row's version at `epoch` and its cells in the indexes.
    void put(const SearchRow& r, uint64_t epoch = 1) {
        RowVersion version;
        version.row.row_id = RowId{r.id};
        version.row.committed_epoch = epoch;
        version.row.columns[1] = Value::int64(static_cast<int64_t>(r.id));
        index::TableIndexes& indexes = table.mutable_memory(table_internal).indexes;
        if (r.embedding) {
            version.row.columns[2] = Value::embedding(*r.embedding);
            ann_indexes(indexes).at(2).insert(*r.embedding, r.id);
        }
        if (!r.sparse.empty()) sparse_indexes(indexes).at(3).insert(r.id, r.sparse);
        if (r.set) {
            version.row.columns[4] = bytes_of(*r.set);
            minhash_indexes(indexes).at(4).insert_cell(r.id, version.row.columns[4].as_bytes());
        }
        if (r.tag) version.row.columns[5] = Value::int64(*r.tag);
        version.commit_ts = types::HlcTimestamp{epoch * 10, 0, 0};
        memtable_put(table.mutable_memory(table_internal).memtable, std::move(version));
    }

    // A deletion of the row at `epoch`; the indexes keep its entries.
    void remove(uint64_t id, uint64_t epoch = 2) {
        RowVersion version;
        version.row.row_id = RowId{id};
        version.row.committed_epoch = epoch;
        version.row.deleted = true;
        version.commit_ts = types::HlcTimestamp{epoch * 10, 0, 0};
        memtable_put(table.mutable_memory(table_internal).memtable, std::move(version));
    }

    TableEngine table;
};

}  // namespace rerazuder::core::testing
