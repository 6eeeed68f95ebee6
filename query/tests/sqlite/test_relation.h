#pragma once

// A relation held in memory for the bridge's tests: fixed columns, rows in
// batches of a chosen size, a count of the passes opened, and an optional
// error a pass raises after a number of batches.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/src/arrow/builders.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/binder/relation.h"
#include "query/src/sqlite/scan_cursor.h"
#include "query/src/sqlite/sqlite_executor.h"

namespace rerazuder::query::test {

class MemoryRelation final : public binder::Relation, public ScanSourceFactory {
public:
    MemoryRelation(std::string name, plan::Schema schema, std::vector<arrow::ArrayRef> columns,
                   std::size_t batch_rows = 1000)
        : name_(std::move(name)), schema_(std::move(schema)), columns_(std::move(columns)), batch_rows_(batch_rows) {}

    const std::string& name() const override { return name_; }
    const plan::Schema& schema() const override { return schema_; }
    binder::RelationKind kind() const override { return binder::RelationKind::Batch; }

    std::size_t rows() const { return columns_.empty() ? 0 : columns_[0]->length(); }
    std::atomic<int> opens{0};
    // Raised by a pass instead of its batch number `fail_at` (0-based).
    std::optional<std::size_t> fail_at;
    std::function<QueryError()> failure;
    // Called at each open (a test's signal that scanning began).
    std::function<void()> on_open;

    QueryResult<std::shared_ptr<ScanSource>> scan_source(const translate::ScanSpec& spec) const override;

private:
    friend class MemorySource;
    friend class MemoryCursor;
    std::string name_;
    plan::Schema schema_;
    std::vector<arrow::ArrayRef> columns_;
    std::size_t batch_rows_;
};

class MemoryCursor final : public ScanCursor {
public:
    MemoryCursor(const MemoryRelation& relation, std::vector<std::uint32_t> projection)
        : relation_(relation), projection_(std::move(projection)) {}

    QueryResult<std::optional<std::shared_ptr<const arrow::RecordBatch>>> next_batch() override {
        if (relation_.fail_at && batch_ == *relation_.fail_at) return fail(relation_.failure());
        const std::size_t rows = relation_.rows();
        if (offset_ >= rows && !(rows == 0 && batch_ == 0)) return std::nullopt;
        if (rows == 0) {
            ++batch_;
            return std::nullopt;
        }
        const std::size_t length = std::min(relation_.batch_rows_, rows - offset_);
        std::vector<arrow::Field> fields;
        std::vector<arrow::ArrayRef> arrays;
        for (std::uint32_t column : projection_) {
            fields.push_back(relation_.schema_.field(column));
            arrays.push_back(relation_.columns_[column]->slice(offset_, length));
        }
        offset_ += length;
        ++batch_;
        auto batch = arrow::RecordBatch::make(arrow::make_schema(std::move(fields)), std::move(arrays), length);
        if (!batch) return fail(std::move(batch.error()));
        return std::optional<std::shared_ptr<const arrow::RecordBatch>>(
            std::make_shared<const arrow::RecordBatch>(std::move(*batch)));
    }

private:
    const MemoryRelation& relation_;
    std::vector<std::uint32_t> projection_;
    std::size_t offset_ = 0;
    std::size_t batch_ = 0;
};

class MemorySource final : public ScanSource {
public:
    MemorySource(const MemoryRelation& relation, std::vector<std::uint32_t> projection)
        : relation_(relation), projection_(std::move(projection)) {}
    QueryResult<std::unique_ptr<ScanCursor>> open(ScanContext) override {
        auto& relation = const_cast<MemoryRelation&>(relation_);
        ++relation.opens;
        if (relation.on_open) relation.on_open();
        return std::unique_ptr<ScanCursor>(new MemoryCursor(relation_, projection_));
    }

private:
    const MemoryRelation& relation_;
    std::vector<std::uint32_t> projection_;
};

inline QueryResult<std::shared_ptr<ScanSource>> MemoryRelation::scan_source(const translate::ScanSpec& spec) const {
    return std::shared_ptr<ScanSource>(new MemorySource(*this, spec.projection));
}

inline arrow::ArrayRef int64_column(std::int64_t from, std::size_t count, std::size_t null_every = 0) {
    arrow::Int64Builder builder;
    for (std::size_t i = 0; i < count; ++i) {
        if (null_every != 0 && i % null_every == null_every - 1) {
            builder.append_null();
        } else {
            builder.append(from + static_cast<std::int64_t>(i));
        }
    }
    return builder.finish();
}

inline arrow::ArrayRef text_column(const std::vector<std::optional<std::string>>& values) {
    arrow::StringBuilder builder;
    for (const auto& value : values) {
        if (value) {
            (void)builder.append(*value);
        } else {
            builder.append_null();
        }
    }
    return builder.finish();
}

inline plan::Field field(std::string name, plan::DataType type) { return plan::Field{std::move(name), type, true}; }
inline plan::Schema schema_of(std::vector<plan::Field> fields) { return plan::Schema(std::move(fields)); }

// A one-relation translation: `sql` over `temp."rz$t<serial>" AS r0` whose
// first parameter is the scan's reference; further values follow.
inline translate::Translation single_scan(const binder::CatalogEntry& entry, std::string sql,
                                          std::vector<std::uint32_t> projection, plan::Schema output,
                                          std::vector<plan::Value> values = {}) {
    translate::Translation t;
    t.sql = std::move(sql);
    translate::Binding ref;
    ref.kind = translate::Binding::Kind::ScanRef;
    ref.scan = 0;
    ref.type = plan::int64_type();
    t.bindings.push_back(ref);
    for (auto& value : values) {
        translate::Binding b;
        b.value = std::move(value);
        t.bindings.push_back(std::move(b));
    }
    translate::ScanSpec spec;
    spec.relation = entry.relation;
    spec.serial = entry.serial;
    spec.projection = std::move(projection);
    t.scans.push_back(std::move(spec));
    t.output = std::move(output);
    t.serials = {entry.serial};
    return t;
}

}  // namespace rerazuder::query::test
