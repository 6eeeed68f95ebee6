#pragma once

// What the `rz_table` virtual table needs of the rows behind one scan spec.
//
// A scan spec is (relation, projection, pushed conditions). When a statement
// is prepared the bridge asks the spec's relation, which implements
// `ScanSourceFactory` beside `binder::Relation`, for one `ScanSource` per
// spec with the spec's conditions already fixed; it then only opens cursors
// and pulls batches. The bridge's cursor converts the current batch's cells for
// SQLite and runs the query checkpoint at xFilter and every 256 rows; a
// source runs it wherever it waits or reads long on its own.
//
// One read point per execution: the first scan of an execution fixes it and
// every later scan of the same execution (another spec, a join partner, a
// re-opened streaming spec) reads there, so a join never sees half a commit.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/include/database/snapshot_pin.h"
#include "core/include/values.h"
#include "query/src/arrow/schema.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"
#include "query/src/translate/translation.h"

namespace rerazuder::query {

namespace arrow {
class RecordBatch;
}

// The read point shared by every scan of one execution. Holds the first
// scan's pin until the execution ends, so the epoch stays readable for the
// scans that follow.
class ExecutionReadPoint {
public:
    ExecutionReadPoint() = default;
    ExecutionReadPoint(const ExecutionReadPoint&) = delete;
    ExecutionReadPoint& operator=(const ExecutionReadPoint&) = delete;

    // Nothing until the first scan fixed it.
    std::optional<core::SnapshotStamp> read_point() const {
        if (!pin_) return std::nullopt;
        return pin_->read_point();
    }
    bool fixed() const { return pin_.has_value(); }

    // Fixes the read point with a pin the source took itself; once fixed,
    // later pins are dropped and the first one stays.
    void fix(core::SnapshotPin pin) {
        if (!pin_) pin_.emplace(std::move(pin));
    }

    // The fixed read point, or the visible epoch of `database` pinned now
    // (begin_snapshot's refusal becomes a Core error).
    QueryResult<core::SnapshotStamp> pin_or_reuse(const core::DatabaseCore& database) {
        if (!pin_) {
            auto pin = core::begin_snapshot(database);
            if (!pin) return fail(QueryError::core(std::move(pin.error())));
            pin_.emplace(std::move(*pin));
        }
        return pin_->read_point();
    }

    // Ends the execution's hold on the epoch.
    void release() { pin_.reset(); }

private:
    std::optional<core::SnapshotPin> pin_;
};

// A read_rows caller's leave to drop the primary-key column: a source whose
// batches then hold exactly the key's rows may leave that column out of them
// (their columns the spec's projection without it), and says so here.
struct KeylessRead {
    // The schema such batches are made under when its fields' types are
    // theirs, in order; none: the source's own.
    arrow::SchemaRef schema;
    bool left_out = false;
};

// What a source's cursor may use while it reads.
struct ScanContext {
    // The execution's read point (see above).
    ExecutionReadPoint& read_point;
    // The running statement's query, for checkpoints while reading long;
    // its control is never null.
    const RegisteredQuery& query;
    // The session's observer slot, told of each scan batch; null in tests
    // that run without a session.
    const ObserverSlot* observer = nullptr;
    // A point read's key, read instead of the one its pushed equality
    // holds: only by a source that opens_at_other_keys().
    std::optional<std::int64_t> point_key;
    // Set by a read_rows caller that needs no primary-key column back.
    KeylessRead* keyless = nullptr;
};

// One pass over a spec's rows. Column i of every batch is the spec's
// projection[i], typed as the relation's Arrow schema says; an empty
// projection (count only) gives batches of no columns with their row counts.
class ScanCursor {
public:
    virtual ~ScanCursor() = default;
    // The next batch, or nothing at the end. A batch may hold no rows; the
    // bridge then asks again. After the end or an error it is not called.
    virtual QueryResult<std::optional<std::shared_ptr<const arrow::RecordBatch>>> next_batch() = 0;
};

class ScanSource {
public:
    virtual ~ScanSource() = default;

    // Opens a pass over the spec's rows at the execution's read point,
    // fixing it when this is the execution's first scan. Each call gives a
    // fresh cursor (a streaming spec that SQLite filters twice reads its
    // rows twice, at the same read point).
    virtual QueryResult<std::unique_ptr<ScanCursor>> open(ScanContext context) = 0;
    // Whether its only condition is one primary-key equality that a pass
    // may open at another key (ScanContext::point_key): the rows are then
    // those of a text that differs from the spec's only in that key.
    virtual bool opens_at_other_keys() const { return false; }
    // The batches a pass would give, read whole without a cursor, where
    // the source can (a primary-key point read); none: open() serves. The
    // same checks and observer events as a pass's, at the same read point.
    virtual QueryResult<std::optional<std::vector<std::shared_ptr<const arrow::RecordBatch>>>> read_rows(
        ScanContext /*context*/) {
        return std::optional<std::vector<std::shared_ptr<const arrow::RecordBatch>>>();
    }
};

// Implemented by every relation SQLite reads through `rz_table`.
class ScanSourceFactory {
public:
    virtual ~ScanSourceFactory() = default;
    // The source of `spec`, whose relation is this one. A failure here is a
    // planning error of the statement (nothing is read yet).
    virtual QueryResult<std::shared_ptr<ScanSource>> scan_source(const translate::ScanSpec& spec) const = 0;
};

}  // namespace rerazuder::query
