#pragma once

// The foreign-key join short cut: a statement recognise_fk_join accepts is
// answered from the table engine (the parent's rows through its filters'
// indexes or its primary key, the child's through the bitmap index on its
// key column) instead of copying both tables into SQLite. Every engine read
// is made at one read point, pinned when the path starts while both tables
// are locked (in the global lock order, only for the pin and the sharing of
// their states), so the answer is one snapshot's. A shape it cannot serve
// exactly (a table with a TTL policy or more visible rows than the statement
// may return, a scan or a result the plain road would refuse over the byte
// limit, a table replaced since the statement was bound) declines; the
// statement driver runs every decline and every failure on the plain road,
// which meets a persisting condition (cancellation, overflow) itself.

#include <functional>
#include <memory>

#include "query/src/session/session_seams.h"

namespace rerazuder::query::plan {

// Runs between the parent's read and the child's; tests commit there.
using FkJoinBetweenReads = std::function<void()>;

std::shared_ptr<FkJoinAggregation> fk_join_fast_path(FkJoinBetweenReads between_reads = {});

}  // namespace rerazuder::query::plan
