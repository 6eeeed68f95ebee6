#pragma once

// The relation one scored call of a statement reads: its planned output
// columns, read through a vtab of its own (`temp."rz$t<serial>"`, a serial
// per call) that lives as long as the statement's plan. Each scan runs the
// read once through the scored worker; a joined or correlated reference is
// hoisted and materialised by the translator, so one execution reads once.
// Nothing is pushed into it, and a plan naming one is never cached.

#include <cstdint>
#include <memory>
#include <string>

#include "query/src/binder/relation.h"
#include "query/src/sqlite/scan_cursor.h"
#include "query/src/scored/scored_limits.h"
#include "query/src/scored/scored_request.h"
#include "query/src/scored/scored_worker.h"

namespace rerazuder::query::scored {

class ScoredRelation final : public binder::Relation,
                             public ScanSourceFactory,
                             public std::enable_shared_from_this<ScoredRelation> {
public:
    // Reads `request` with run_scored_read.
    static std::shared_ptr<const ScoredRelation> of_request(ScoredKind kind, ScoredRequest request,
                                                            std::shared_ptr<const ScoredSqlLimits> limits);
    ScoredRelation(std::string name, arrow::SchemaRef schema, ScoredReadCallback read,
                   std::shared_ptr<const ScoredSqlLimits> limits);

    const std::string& name() const override { return name_; }
    const plan::Schema& schema() const override { return *schema_; }
    binder::RelationKind kind() const override { return binder::RelationKind::Scored; }
    QueryResult<std::shared_ptr<ScanSource>> scan_source(const translate::ScanSpec& spec) const override;

    // One read through the worker, the whole output.
    QueryResult<arrow::RecordBatch> read(QueryControl& query) const;

private:
    std::string name_;
    arrow::SchemaRef schema_;
    ScoredReadCallback read_;
    std::shared_ptr<const ScoredSqlLimits> limits_;
};

// A serial for a per-call relation's vtab: above the catalog's, below the
// table functions', never reused.
std::uint64_t next_scored_serial();

}  // namespace rerazuder::query::scored
