#include "query/src/router/dml_target_rows.h"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_set>
#include <variant>

#include "core/include/conditions.h"
#include "core/include/ddl.h"
#include "core/include/execution.h"
#include "core/include/reads.h"
#include "core/include/values.h"
#include "query/src/router/name_resolution.h"
#include "query/src/router/sql_values.h"
#include "query/src/router/staged_reads.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query {

namespace {

constexpr std::size_t kKeyListLimit = 1'024;
constexpr std::size_t kFetchChunk = 1'024;
// Integer key ranges narrower than this are looked up key by key.
constexpr std::uint64_t kNarrowRange = 4'096;

std::string key_of(const core::Value& value) {
    const std::vector<std::uint8_t> bytes = core::value_key_bytes(value);
    return std::string(bytes.begin(), bytes.end());
}

// The primary key when it is one column: rows are then matched by its cell.
// A key of several columns is matched by row ids and positions alone.
const core::ColumnDef* single_key_column(const core::Schema& schema) {
    const core::ColumnDef* key = nullptr;
    for (const core::ColumnDef& column : schema.columns) {
        if (!column.flags.primary_key()) continue;
        if (key != nullptr) return nullptr;
        key = &column;
    }
    return key;
}

const sql::Expr& unwrapped(const sql::Expr& e) {
    const sql::Expr* at = &e;
    while (const auto* nested = at->as<sql::Nested>()) at = &*nested->expr;
    return *at;
}

bool names_column(const sql::Expr& e, const core::ColumnDef& column) {
    const auto* ident = unwrapped(e).as<sql::Identifier>();
    return ident != nullptr && ident->value == column.name;
}

// A literal (or a minus over one) whose value the key column stores as
// written: the key bytes it is looked up by are then the stored ones.
std::optional<core::Value> key_literal(const sql::Expr& e, const core::Schema& schema, const core::ColumnDef& column,
                                       const RegisteredQuery& query) {
    const sql::Expr& at = unwrapped(e);
    const sql::Expr* inner = &at;
    if (const auto* unary = at.as<sql::UnaryOp>(); unary && unary->op == sql::UnaryOperator::Minus) {
        inner = &unwrapped(*unary->expr);
    }
    if (inner->as<sql::Literal>() == nullptr) return std::nullopt;
    static const CellMap kNoCells;
    auto value = evaluate_row_expression(at, schema, kNoCells, nullptr, query);
    if (!value || value->is_null()) return std::nullopt;
    auto coerced = coerce_value_to_column(*value, column.ty);
    if (!coerced || coerced->kind() != value->kind() || !(*coerced == *value)) return std::nullopt;
    if (value->kind() != core::ValueKind::Int64 && value->kind() != core::ValueKind::Bytes) return std::nullopt;
    return std::move(*value);
}

// The committed candidates a WHERE names by its primary key: sets of
// index conditions whose rows together hold every row the WHERE can choose.
struct KeyCandidates {
    std::vector<std::string> points;  // key bytes; the union of their rows
    bool by_points = false;
    std::int64_t lo = std::numeric_limits<std::int64_t>::min();
    std::int64_t hi = std::numeric_limits<std::int64_t>::max();
    bool by_range = false;
};

void conjuncts(const sql::Expr& e, std::vector<const sql::Expr*>& out) {
    const sql::Expr& at = unwrapped(e);
    if (const auto* binary = at.as<sql::BinaryOp>(); binary && binary->op == sql::BinaryOperator::And) {
        conjuncts(*binary->left, out);
        conjuncts(*binary->right, out);
        return;
    }
    out.push_back(&at);
}

void narrow(KeyCandidates& c, std::int64_t lo, std::int64_t hi) {
    c.by_range = true;
    c.lo = std::max(c.lo, lo);
    c.hi = std::min(c.hi, hi);
}

std::optional<KeyCandidates> key_candidates(const sql::Expr* where, const core::Schema& schema,
                                            const RegisteredQuery& query) {
    const core::ColumnDef* key = single_key_column(schema);
    if (where == nullptr || key == nullptr) return std::nullopt;
    // Only keys whose cells hold the literal's own kind are looked up by it.
    if (key->ty.kind() != core::TypeKind::Int64 && key->ty.kind() != core::TypeKind::Bytes) return std::nullopt;
    std::vector<const sql::Expr*> parts;
    conjuncts(*where, parts);
    KeyCandidates out;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    for (const sql::Expr* part : parts) {
        if (const auto* binary = part->as<sql::BinaryOp>()) {
            const sql::Expr* literal = nullptr;
            sql::BinaryOperator op = binary->op;
            if (names_column(*binary->left, *key)) {
                literal = &*binary->right;
            } else if (names_column(*binary->right, *key)) {
                literal = &*binary->left;
                // The literal on the left: mirror the operator.
                switch (op) {
                    case sql::BinaryOperator::Lt: op = sql::BinaryOperator::Gt; break;
                    case sql::BinaryOperator::LtEq: op = sql::BinaryOperator::GtEq; break;
                    case sql::BinaryOperator::Gt: op = sql::BinaryOperator::Lt; break;
                    case sql::BinaryOperator::GtEq: op = sql::BinaryOperator::LtEq; break;
                    default: break;
                }
            }
            if (literal == nullptr) continue;
            const auto value = key_literal(*literal, schema, *key, query);
            if (!value) continue;
            if (op == sql::BinaryOperator::Eq || op == sql::BinaryOperator::DoubleEq) {
                if (!out.by_points || out.points.size() > 1) {
                    out.points = {key_of(*value)};
                    out.by_points = true;
                }
                continue;
            }
            if (value->kind() != core::ValueKind::Int64) continue;
            const std::int64_t v = value->as_int64();
            switch (op) {
                case sql::BinaryOperator::Gt:
                    if (v == kMax) return KeyCandidates{{}, true};
                    narrow(out, v + 1, kMax);
                    break;
                case sql::BinaryOperator::GtEq: narrow(out, v, kMax); break;
                case sql::BinaryOperator::Lt:
                    if (v == kMin) return KeyCandidates{{}, true};
                    narrow(out, kMin, v - 1);
                    break;
                case sql::BinaryOperator::LtEq: narrow(out, kMin, v); break;
                default: break;
            }
        } else if (const auto* in = part->as<sql::InList>(); in && !in->negated && names_column(*in->expr, *key)) {
            if (out.by_points || in->list.size() > kKeyListLimit) continue;
            std::vector<std::string> points;
            bool all = true;
            for (const sql::Expr& item : in->list) {
                const auto value = key_literal(item, schema, *key, query);
                // A NULL item matches nothing; anything else unreadable here
                // leaves the list to the scan.
                if (!value) {
                    const auto* literal = unwrapped(item).as<sql::Literal>();
                    if (literal && literal->kind == sql::LiteralKind::Null) continue;
                    all = false;
                    break;
                }
                points.push_back(key_of(*value));
            }
            if (!all) continue;
            out.points = std::move(points);
            out.by_points = true;
        } else if (const auto* between = part->as<sql::Between>();
                   between && !between->negated && names_column(*between->expr, *key)) {
            const auto low = key_literal(*between->low, schema, *key, query);
            const auto high = key_literal(*between->high, schema, *key, query);
            if (!low || !high || low->kind() != core::ValueKind::Int64 || high->kind() != core::ValueKind::Int64) {
                continue;
            }
            narrow(out, low->as_int64(), high->as_int64());
        }
    }
    if (!out.by_points && !out.by_range) return std::nullopt;
    return out;
}

class StoppedScan {
public:
    core::Result<void> stop(QueryError error) {
        error_ = std::move(error);
        return core::fail(core::Error::other("row visit stopped"));
    }
    QueryResult<void> outcome(const core::Result<void>& scanned) {
        if (error_) return fail(std::move(*error_));
        if (!scanned) return fail(QueryError::core(scanned.error()));
        return {};
    }

private:
    std::optional<QueryError> error_;
};

// The committed rows the WHERE can choose, each once, ascending by row id.
QueryResult<void> visit_committed_rows(const core::Database& database, const std::string& table,
                                       const core::Schema& schema, const sql::Expr* where,
                                       const RegisteredQuery& query,
                                       const std::function<QueryResult<void>(const core::Row&)>& visit) {
    auto pin = core::begin_snapshot(database.core());
    if (!pin) return fail(QueryError::core(std::move(pin.error())));
    auto handle = core::table_handle(database, table);
    if (!handle) return fail(QueryError::core(std::move(handle.error())));
    const std::optional<KeyCandidates> candidates = key_candidates(where, schema, query);
    core::TableLockGuard guard = core::lock_table(*handle);
    const std::int64_t now = core::unix_nanos_now();
    if (!candidates) {
        StoppedScan stopped;
        auto scanned = core::scan_visible_rows(guard.table(), pin->read_point(), now, nullptr,
                                               [&](const core::Row& row) -> core::Result<void> {
                                                   if (auto done = visit(row); !done) {
                                                       return stopped.stop(std::move(done.error()));
                                                   }
                                                   return {};
                                               });
        return stopped.outcome(scanned);
    }
    if (!guard.table().changes().indexes_ready) {
        const auto& services = database.core().table_commit_services();
        const core::TableIndexMaintenance& maintenance =
            services && services->indexes ? *services->indexes : *core::primary_key_index_maintenance();
        if (auto loaded = core::ensure_indexes_loaded(core::table_engine_make_mut(guard), maintenance); !loaded) {
            return fail(QueryError::core(std::move(loaded.error())));
        }
    }
    static const std::shared_ptr<const core::ConditionResolver> resolver = core::table_condition_resolver();
    const core::ColumnDef* key = single_key_column(schema);
    std::vector<std::uint64_t> ids;
    const auto add_point = [&](const std::string& point) -> QueryResult<void> {
        const core::QueryCondition condition{core::QueryCondition::Pk{core::KeyBytes(point.begin(), point.end())}};
        auto found = resolver->condition_row_ids(guard.table(), condition, pin->read_point());
        if (!found) return fail(QueryError::core(std::move(found.error())));
        for (std::uint64_t id : std::move(*found).to_sorted_vec()) ids.push_back(id);
        return {};
    };
    // A narrow integer range is its keys looked up one by one; a wide one is
    // resolved as a range, which reads every in-memory version once.
    const bool narrow_range = candidates->by_range && !candidates->by_points && candidates->lo <= candidates->hi &&
                              static_cast<std::uint64_t>(candidates->hi) - static_cast<std::uint64_t>(candidates->lo) <
                                  kNarrowRange;
    if (candidates->by_points || narrow_range) {
        std::set<std::string> points(candidates->points.begin(), candidates->points.end());
        if (!candidates->by_points) {
            for (std::int64_t v = candidates->lo;; ++v) {
                points.insert(key_of(core::Value::int64(v)));
                if (v == candidates->hi) break;
            }
        }
        std::uint64_t looked = 0;
        for (const std::string& point : points) {
            if (looked++ % 256 == 0) {
                if (auto checked = query.control->query_checkpoint(); !checked) return checked;
            }
            if (auto added = add_point(point); !added) return added;
        }
    } else if (candidates->lo <= candidates->hi) {
        const std::vector<core::QueryCondition> conditions = {
            core::QueryCondition{core::QueryCondition::Range{key->id, candidates->lo, candidates->hi}}};
        auto selected = core::resolve_conditions_cheapest_first(guard.table(), *resolver, conditions,
                                                                pin->read_point(), nullptr);
        if (!selected) return fail(QueryError::core(std::move(selected.error())));
        ids = std::move(*selected).to_sorted_vec();
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // The rows in chunks, ascending by row id.
    for (std::size_t start = 0; start < ids.size(); start += kFetchChunk) {
        if (auto checked = query.control->query_checkpoint(); !checked) return checked;
        const std::size_t end = std::min(ids.size(), start + kFetchChunk);
        const std::vector<std::uint64_t> chunk(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                               ids.begin() + static_cast<std::ptrdiff_t>(end));
        auto fetched = core::fetch_rows(guard.table(), chunk, pin->read_point(), now);
        if (!fetched) return fail(QueryError::core(std::move(fetched.error())));
        for (const core::Row& row : *fetched) {
            if (row.deleted) continue;
            if (auto done = visit(row); !done) return done;
        }
    }
    return {};
}

}  // namespace

QueryResult<void> visit_target_rows(SqlSession& session, const core::Database& database, const std::string& table,
                                    const core::Schema& schema, const sql::Expr* where, const RegisteredQuery& query,
                                    const TargetRowVisitor& visit) {
    std::shared_ptr<StagedOperations> staging;
    {
        std::lock_guard lock(session.transaction_mu);
        if (session.transaction.open) staging = session.transaction.staged;
    }
    const core::ColumnDef* key = single_key_column(schema);
    std::optional<StagedRowView> view;
    if (staging && staging->operation_count() != 0) {
        auto built = StagedRowView::build(*staging, table,
                                          key ? std::optional<std::uint16_t>(key->id) : std::nullopt);
        if (!built) return fail(std::move(built.error()));
        view.emplace(std::move(*built));
    }
    // Keys whose staged word the committed pass already took.
    std::unordered_set<std::string> settled;
    auto committed = visit_committed_rows(
        database, table, schema, where, query, [&](const core::Row& row) -> QueryResult<void> {
            if (!view) return visit(TargetRowOrigin{row.row_id.value, std::nullopt}, row.columns);
            if (key == nullptr) {
                if (view->committed_removed(row.row_id.value)) return {};
                return visit(TargetRowOrigin{row.row_id.value, std::nullopt}, row.columns);
            }
            const auto cell = row.columns.find(key->id);
            const core::Value null_key;
            const core::Value& key_value = cell == row.columns.end() ? null_key : cell->second;
            const StagedRow staged = view->find(key_value, row.row_id.value);
            switch (staged.state) {
                case StagedRow::State::NotStaged:
                    return visit(TargetRowOrigin{row.row_id.value, std::nullopt}, row.columns);
                case StagedRow::State::Removed: settled.insert(key_of(key_value)); return {};
                case StagedRow::State::Present: {
                    settled.insert(key_of(key_value));
                    auto cells = StagedRowView::cells_of(*staging, staged);
                    if (!cells) return fail(std::move(cells.error()));
                    const CellMap map(cells->begin(), cells->end());
                    const std::optional<std::uint64_t> live =
                        staged.committed_deleted ? std::nullopt : std::optional<std::uint64_t>(row.row_id.value);
                    return visit(TargetRowOrigin{live, staged.put}, map);
                }
            }
            return {};
        });
    if (!committed) return committed;
    if (!view) return {};
    for (const auto& [staged_key, at] : view->staged_puts()) {
        if (key != nullptr && settled.contains(staged_key)) continue;
        auto cells = StagedRowView::cells_of(*staging, StagedRow{StagedRow::State::Present, at, false});
        if (!cells) return fail(std::move(cells.error()));
        const CellMap map(cells->begin(), cells->end());
        if (auto done = visit(TargetRowOrigin{std::nullopt, at}, map); !done) return done;
    }
    return {};
}

namespace {

// The staging again with the edits applied, savepoint marks carried over.
struct RebuiltStaging {
    std::shared_ptr<StagedOperations> staging;
    std::vector<SqlSavepoint> savepoints;
};

QueryResult<RebuiltStaging> rebuild_staging(SqlSession& session, const StagedOperations& old,
                                            std::vector<SqlSavepoint> savepoints, const std::string& table,
                                            const core::Schema& schema, const StagedPutEdits& edits,
                                            const RegisteredQuery& query) {
    const core::ColumnDef* key = single_key_column(schema);
    auto fresh = session.new_staged_operations();
    if (!fresh) return fail(std::move(fresh.error()));
    RebuiltStaging out{std::move(*fresh), std::move(savepoints)};
    const auto key_cell = [&](const core::RowCells& cells) -> std::optional<std::string> {
        if (key == nullptr) return std::nullopt;
        for (const auto& [id, value] : cells) {
            if (id == key->id) return key_of(value);
        }
        return key_of(core::Value::null());
    };
    // Keys of the edited Puts: their older Puts go as well.
    std::unordered_set<std::string> edited_keys;
    auto reader = old.read();
    if (!reader) return fail(std::move(reader.error()));
    std::vector<std::pair<std::uint64_t, core::PendingSqlOp>> ops;
    for (;;) {
        auto next = (*reader)->next();
        if (!next) return fail(std::move(next.error()));
        if (*next == nullptr) break;
        const std::uint64_t ordinal = (*reader)->position().ordinal;
        if (const auto* put = std::get_if<core::PendingSqlPut>(*next); put && put->table == table) {
            if (edits.by_ordinal.contains(ordinal)) {
                if (auto k = key_cell(put->cells)) edited_keys.insert(*k);
            }
        }
        ops.emplace_back(ordinal, **next);
    }
    std::uint64_t index = 0;
    // Marks are rewritten from the oldest position up, each once.
    std::vector<bool> remapped(out.savepoints.size(), false);
    const auto remap = [&](std::uint64_t before) {
        for (std::size_t i = 0; i < out.savepoints.size(); ++i) {
            if (!remapped[i] && out.savepoints[i].marks.operations == before) {
                out.savepoints[i].marks = out.staging->marks();
                remapped[i] = true;
            }
        }
    };
    for (auto& [ordinal, op] : ops) {
        remap(index);
        if (index++ % 64 == 0) {
            if (auto checked = query.control->query_checkpoint(); !checked) return fail(std::move(checked.error()));
        }
        if (auto* put = std::get_if<core::PendingSqlPut>(&op); put && put->table == table) {
            const auto edit = edits.by_ordinal.find(ordinal);
            if (edit != edits.by_ordinal.end()) {
                if (!edit->second) continue;
                put->cells = *edit->second;
            } else if (auto k = key_cell(put->cells); k && edited_keys.contains(*k)) {
                continue;
            }
        }
        if (auto staged = out.staging->stage(std::move(op)); !staged) return fail(std::move(staged.error()));
    }
    remap(index);
    return out;
}

}  // namespace

QueryResult<void> finish_dml_write(SqlSession& session, const WriteTarget& target, const std::string& table,
                                   const core::Schema& schema, const StatementOps& ops, const StagedPutEdits& edits,
                                   std::uint64_t affected_rows, const RegisteredQuery& query) {
    if (edits.empty()) return finish_sql_write(session, target, ops, affected_rows, std::nullopt, query);
    std::shared_ptr<StagedOperations> old;
    std::vector<SqlSavepoint> savepoints;
    {
        std::lock_guard lock(session.transaction_mu);
        if (!session.transaction.open || !session.transaction.staged) {
            return fail(QueryError::invalid_query_state("staged rows changed outside an SQL transaction"));
        }
        old = session.transaction.staged;
        savepoints = session.transaction.savepoints;
    }
    auto rebuilt = rebuild_staging(session, *old, savepoints, table, schema, edits, query);
    if (!rebuilt) return fail(std::move(rebuilt.error()));
    {
        std::lock_guard lock(session.transaction_mu);
        session.transaction.staged = rebuilt->staging;
        session.transaction.savepoints = std::move(rebuilt->savepoints);
    }
    QueryResult<void> finished;
    if (ops.empty()) {
        finished = query.control->query_checkpoint();
    } else {
        finished = finish_sql_write(session, target, ops, affected_rows, std::nullopt, query);
    }
    if (!finished) {
        std::lock_guard lock(session.transaction_mu);
        session.transaction.staged = std::move(old);
        session.transaction.savepoints = std::move(savepoints);
        return finished;
    }
    if (ops.empty()) set_counters(session, ChangeCount{affected_rows, true, std::nullopt});
    return {};
}

}  // namespace rerazuder::query
