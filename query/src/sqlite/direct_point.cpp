#include "query/src/sqlite/direct_point.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "query/src/arrow/builders.h"
#include "query/src/plan/ir.h"
#include "query/src/providers/engine_table.h"
#include "query/src/session/query_control.h"
#include "query/src/sqlite/lookup_index.h"

namespace rerazuder::query {

namespace {

bool int64_typed(const plan::Expr& expr) { return expr.type.code() == plan::TypeKind::Int64; }

// Whether f(conjunct) holds for every conjunct of `expr`.
template <class F>
bool all_conjuncts(const plan::Expr& expr, F& f) {
    if (const auto* binary = expr.as<plan::Binary>(); binary != nullptr && binary->op == plan::BinaryOp::And) {
        return all_conjuncts(*binary->left, f) && all_conjuncts(*binary->right, f);
    }
    return f(expr);
}

struct KeyEquality {
    std::int64_t value = 0;
    std::uint32_t origin = 0;
};

// The value of `column = <integer>` (either way round) over relation column
// `key` of reference `ref`; none for anything else.
std::optional<KeyEquality> key_equality(const plan::Expr& conjunct, std::uint32_t ref, std::uint32_t key) {
    const auto* binary = conjunct.as<plan::Binary>();
    if (binary == nullptr || binary->op != plan::BinaryOp::Eq) return std::nullopt;
    const plan::Expr* named = &*binary->left;
    const plan::Expr* literal = &*binary->right;
    if (named->is<plan::Literal>()) std::swap(named, literal);
    const auto* column = named->as<plan::ColumnRef>();
    const auto* value = literal->as<plan::Literal>();
    if (column == nullptr || column->ref != ref || column->column != key || !int64_typed(*named) || value == nullptr ||
        value->parameter || !int64_typed(*literal)) {
        return std::nullopt;
    }
    const auto* integer = std::get_if<std::int64_t>(&value->value.v);
    if (integer == nullptr) return std::nullopt;
    return KeyEquality{*integer, value->origin};
}

// Where `batch` holds the rows whose key cell is `key`: one run of rows
// [first, first + count) when they lie together, else none.
struct KeptRows {
    std::size_t first = 0;
    std::size_t count = 0;
    bool together = true;
};

KeptRows kept_rows(const arrow::Array& keys, std::int64_t key) {
    KeptRows kept;
    for (std::size_t row = 0; row < keys.length(); ++row) {
        const std::optional<std::int64_t> cell = integer_cell(keys, row);
        if (!cell || *cell != key) continue;
        if (kept.count == 0) kept.first = row;
        if (kept.first + kept.count != row) kept.together = false;
        ++kept.count;
    }
    return kept;
}

}  // namespace

std::optional<DirectPoint> direct_point(const translate::Translation& translation) {
    if (!translation.ir || translation.scans.size() != 1) return std::nullopt;
    const plan::Query& query = *translation.ir;
    if (!query.ctes.empty() || !query.order_by.empty() || query.limit || query.offset) return std::nullopt;
    const auto* select = std::get_if<plan::Select>(&query.body.node);
    if (select == nullptr || select->refs.size() != 1 || !select->from || !select->where ||
        !select->group_by.empty() || select->having || select->aggregate || select->distinct || select->correlated ||
        select->columns.empty()) {
        return std::nullopt;
    }
    const auto* leaf = std::get_if<std::uint32_t>(&select->from->node);
    const plan::RelationRef& relation = select->refs.front();
    const translate::ScanSpec& spec = translation.scans.front();
    if (leaf == nullptr || *leaf != 0 || relation.source != plan::RefSource::Catalog || relation.hoisted ||
        relation.relation != spec.relation || spec.ref_id != relation.id || spec.pushed.empty()) {
        return std::nullopt;
    }
    // A session table read through its secured road.
    const auto* table = dynamic_cast<const providers::EngineTable*>(spec.relation.get());
    if (table == nullptr || table->kind() != binder::RelationKind::EngineTable) return std::nullopt;
    const core::Schema& schema = table->table_schema();
    const core::ColumnDef* key_def = schema.primary_key_column();
    if (key_def == nullptr || key_def->ty.kind() != core::TypeKind::Int64) return std::nullopt;
    const auto key = static_cast<std::uint32_t>(key_def - schema.columns.data());
    const auto batch_column = [&spec](std::uint32_t column) -> std::optional<std::uint32_t> {
        for (std::size_t i = 0; i < spec.projection.size(); ++i) {
            if (spec.projection[i] == column) return static_cast<std::uint32_t>(i);
        }
        return std::nullopt;
    };
    // Every condition, the text's and the scan's, the key's equality to one
    // value: the scan reads that row and the text keeps it alone.
    std::optional<std::int64_t> value;
    std::vector<std::uint32_t> origins;
    bool written = true;
    auto same_key = [&](const plan::Expr& conjunct) {
        const std::optional<KeyEquality> equal = key_equality(conjunct, relation.id, key);
        if (!equal || (value && *value != equal->value)) return false;
        value = equal->value;
        written = written && equal->origin != 0;
        origins.push_back(equal->origin);
        return true;
    };
    if (!all_conjuncts(*select->where, same_key)) return std::nullopt;
    for (const plan::Expr& pushed : spec.pushed) {
        if (!all_conjuncts(pushed, same_key)) return std::nullopt;
    }
    const std::optional<std::uint32_t> key_at = batch_column(key);
    if (!value || !key_at) return std::nullopt;
    DirectPoint point{.key_column = *key_at,
                      .key = *value,
                      .columns = {},
                      .keyless_columns = {},
                      .keyless_whole = false,
                      .key_origins = {}};
    if (written) point.key_origins = std::move(origins);
    point.columns.reserve(select->columns.size());
    const plan::Schema& fields = spec.relation->schema();
    if (translation.output.size() != select->columns.size()) return std::nullopt;
    for (std::size_t i = 0; i < select->columns.size(); ++i) {
        const plan::Expr& expr = select->columns[i].expr;
        const auto* column = expr.as<plan::ColumnRef>();
        if (column == nullptr || column->ref != relation.id || !int64_typed(expr) ||
            column->column >= fields.size() || fields.field(column->column).type.code() != plan::TypeKind::Int64 ||
            translation.output.field(i).type.code() != plan::TypeKind::Int64) {
            return std::nullopt;
        }
        const std::optional<std::uint32_t> at = batch_column(column->column);
        if (!at) return std::nullopt;
        point.columns.push_back(*at);
    }
    // Without the key's batch columns, each other column moves down by
    // those before it.
    for (const std::uint32_t at : point.columns) {
        if (spec.projection[at] == key) {
            point.keyless_columns.clear();
            break;
        }
        const auto keys_before =
            std::count(spec.projection.begin(), spec.projection.begin() + static_cast<std::ptrdiff_t>(at), key);
        point.keyless_columns.push_back(at - static_cast<std::uint32_t>(keys_before));
    }
    const auto keys = static_cast<std::size_t>(std::count(spec.projection.begin(), spec.projection.end(), key));
    point.keyless_whole = !point.keyless_columns.empty() &&
                          point.keyless_columns.size() == spec.projection.size() - keys;
    for (std::size_t i = 0; point.keyless_whole && i < point.keyless_columns.size(); ++i) {
        point.keyless_whole = point.keyless_columns[i] == i;
    }
    return point;
}

std::optional<std::int64_t> direct_point_key(const DirectPoint& point, const plan::LiteralPlans::Values& values) {
    if (point.key_origins.empty()) return std::nullopt;
    std::optional<std::int64_t> key;
    for (const std::uint32_t origin : point.key_origins) {
        const plan::Value* found = plan::LiteralPlans::value_at(values, origin);
        const std::int64_t* value = found == nullptr ? nullptr : std::get_if<std::int64_t>(&found->v);
        if (value == nullptr || (key && *key != *value)) return std::nullopt;
        key = *value;
    }
    return key;
}

QueryResult<std::shared_ptr<const arrow::RecordBatch>> answer_direct_point(const DirectPoint& point,
                                                                           std::optional<std::int64_t> key,
                                                                           Execution& execution,
                                                                           const arrow::SchemaRef& output) {
    const std::int64_t wanted = key.value_or(point.key);
    const auto started = std::chrono::steady_clock::now();
    const auto timed = [&execution, started] {
        execution.add_source_nanos(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count()));
    };
    // The source's rows whole where it reads them so, else a pass's; rows
    // read without their key column are the key's alone.
    KeylessRead keyless{.schema = point.keyless_whole ? output : nullptr, .left_out = false};
    auto whole = execution.read_rows(0, key, point.keyless_columns.empty() ? nullptr : &keyless);
    if (!whole) {
        timed();
        return fail(execution.settled(std::move(whole.error())));
    }
    const bool key_left_out = keyless.left_out;
    // One batch of the result's columns under its schema is the result.
    if (key_left_out && point.keyless_whole && *whole && (*whole)->size() == 1 &&
        (*whole)->front()->schema() == output) {
        timed();
        return std::move((*whole)->front());
    }
    std::vector<std::shared_ptr<const arrow::RecordBatch>> batches;
    if (*whole) {
        batches = std::move(**whole);
    } else {
        auto pass = execution.open(0, &point, key);
        if (!pass) {
            timed();
            return fail(execution.settled(std::move(pass.error())));
        }
        while (true) {
            auto next = (*pass)->next_batch();
            if (!next) {
                execution.abandon(0, &point);
                timed();
                return fail(execution.settled(std::move(next.error())));
            }
            if (!next->has_value()) break;
            batches.push_back(std::move(**next));
        }
        execution.complete(0, &point);
    }
    timed();
    // The result's columns share the scan's arrays where its rows lie
    // together in one batch (a key's one row, or none).
    const arrow::RecordBatch* holder = nullptr;
    KeptRows kept;
    std::size_t holders = 0;
    const std::vector<std::uint32_t>& columns = key_left_out ? point.keyless_columns : point.columns;
    for (const auto& batch : batches) {
        const KeptRows found = key_left_out ? KeptRows{0, batch->num_rows(), true}
                                            : kept_rows(*batch->column(point.key_column), wanted);
        if (found.count == 0) continue;
        ++holders;
        holder = batch.get();
        kept = found;
    }
    std::vector<arrow::ArrayRef> arrays;
    arrays.reserve(columns.size());
    if (holders <= 1 && kept.together && (holder != nullptr || !batches.empty())) {
        const arrow::RecordBatch& from = holder != nullptr ? *holder : *batches.front();
        // A batch of the key's rows alone (a key's one row) gives its arrays
        // as they are.
        const bool whole = kept.first == 0 && kept.count == from.num_rows();
        for (std::uint32_t column : columns) {
            arrays.push_back(whole ? from.column(column) : from.column(column)->slice(kept.first, kept.count));
        }
    } else {
        std::size_t rows = 0;
        std::vector<arrow::Int64Builder> builders;
        for (std::size_t i = 0; i < columns.size(); ++i) builders.emplace_back();
        for (const auto& batch : batches) {
            for (std::size_t row = 0; row < batch->num_rows(); ++row) {
                if (!key_left_out) {
                    const std::optional<std::int64_t> cell = integer_cell(*batch->column(point.key_column), row);
                    if (!cell || *cell != wanted) continue;
                }
                ++rows;
                for (std::size_t i = 0; i < columns.size(); ++i) {
                    const std::optional<std::int64_t> value = integer_cell(*batch->column(columns[i]), row);
                    if (value) {
                        builders[i].append(*value);
                    } else {
                        builders[i].append_null();
                    }
                }
            }
        }
        for (arrow::Int64Builder& builder : builders) arrays.push_back(builder.finish());
        auto batch = arrow::RecordBatch::make(output, std::move(arrays), rows);
        if (!batch) return fail(std::move(batch.error()));
        return std::make_shared<const arrow::RecordBatch>(std::move(*batch));
    }
    auto batch = arrow::RecordBatch::make(output, std::move(arrays), kept.count);
    if (!batch) return fail(std::move(batch.error()));
    return std::make_shared<const arrow::RecordBatch>(std::move(*batch));
}

}  // namespace rerazuder::query
