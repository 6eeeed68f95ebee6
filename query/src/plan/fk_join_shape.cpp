#include "query/src/plan/fk_join_shape.h"

#include <algorithm>
#include <string>
#include <utility>

#include "query/src/arrow/engine_to_arrow.h"
#include "query/src/providers/engine_table.h"
#include "query/src/providers/filter_pushdown.h"
#include "query/src/plan/walk.h"

namespace rerazuder::query::plan {

namespace {

using core::QueryCondition;
using core::TypeKind;

void split_and(const Expr& e, std::vector<const Expr*>& out) {
    if (const auto* b = e.as<Binary>(); b && b->op == BinaryOp::And) {
        split_and(*b->left, out);
        split_and(*b->right, out);
        return;
    }
    out.push_back(&e);
}

// No subquery, no reference to a result column, no parameter left unbound:
// the short cut evaluates none of them.
bool plain_expression(const Expr& e) {
    bool plain = true;
    visit_expr(e, [&](const Expr& x) {
        if (x.is<Subquery>() || x.is<OutputRef>()) plain = false;
        if (const auto* literal = x.as<Literal>(); literal && literal->parameter) plain = false;
        return plain;
    });
    return plain;
}

// The two join inputs as the block names them.
struct Side {
    const RelationRef* ref = nullptr;
    std::shared_ptr<const providers::EngineTable> table;
    std::vector<std::string> names;
    std::vector<const Expr*> filters;
};

std::optional<Side> side_of(const RelationRef& ref) {
    if (ref.source != RefSource::Catalog || !ref.relation) return std::nullopt;
    if (ref.relation->kind() != binder::RelationKind::EngineTable) return std::nullopt;
    auto table = std::dynamic_pointer_cast<const providers::EngineTable>(ref.relation);
    if (!table || !table->binding() || table->historical()) return std::nullopt;
    const core::Schema& schema = table->table_schema();
    // A partial index files only some rows: its probes cannot stand for a filter.
    if (std::any_of(schema.indexes.begin(), schema.indexes.end(),
                    [](const core::IndexDef& index) { return index.predicate.has_value(); })) {
        return std::nullopt;
    }
    Side side;
    side.ref = &ref;
    side.table = std::move(table);
    for (const core::ColumnDef& column : schema.columns) side.names.push_back(column.name);
    // A search call is answered by the scan alone and no longer in the text.
    const providers::FilterColumns columns{side.names, schema};
    for (const Expr& pushed : ref.pushed) {
        if (providers::match_ann_search_call(pushed, columns) || providers::match_sparse_match_call(pushed, columns)) {
            return std::nullopt;
        }
    }
    return side;
}

const core::ColumnDef* column_of(const Side& side, const ColumnRef& ref) {
    const core::Schema& schema = side.table->table_schema();
    if (ref.ref != side.ref->id || ref.column >= schema.columns.size()) return nullptr;
    return &schema.columns[ref.column];
}

bool whole_bitmap(const core::Schema& schema, std::uint16_t column_id) {
    return std::any_of(schema.indexes.begin(), schema.indexes.end(), [&](const core::IndexDef& index) {
        return index.column_id == column_id && index.kind == core::IndexKind::Bitmap && !index.predicate;
    });
}

bool is_primary_key(const core::Schema& schema, std::uint16_t column_id) {
    const core::ColumnDef* key = schema.primary_key_column();
    return key != nullptr && key->id == column_id;
}

bool declares_foreign_key(const core::Schema& child, std::uint16_t child_key, const std::string& parent,
                          std::uint16_t parent_key) {
    const auto& keys = child.constraints.foreign_keys;
    return std::any_of(keys.begin(), keys.end(), [&](const core::ForeignKey& fk) {
        return fk.columns == std::vector<std::uint16_t>{child_key} && fk.ref_table == parent &&
               (fk.ref_columns.empty() || fk.ref_columns == std::vector<std::uint16_t>{parent_key});
    });
}

// Join keys compare as integers on both roads only when both columns hold
// the same integer type.
bool joinable_key_type(const core::TypeId& type) {
    return type.kind() == TypeKind::Int64 || type.kind() == TypeKind::Int32;
}

// The engine conditions that are exactly a side's filters: every filter one
// condition, and only kinds a row's own cells can confirm.
std::optional<std::vector<QueryCondition>> side_conditions(const Side& side) {
    const core::Schema& schema = side.table->table_schema();
    const providers::FilterColumns columns{side.names, schema};
    std::vector<QueryCondition> out;
    for (const Expr* filter : side.filters) {
        auto condition = providers::filter_to_index_predicate(*filter, columns);
        if (!condition) return std::nullopt;
        const bool servable = std::visit(
            [&](const auto& c) {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, QueryCondition::Pk>) {
                    return schema.primary_key_column() != nullptr;
                } else if constexpr (std::is_same_v<C, QueryCondition::BitmapEq> ||
                                     std::is_same_v<C, QueryCondition::BitmapIn> ||
                                     std::is_same_v<C, QueryCondition::BytesPrefix>) {
                    return whole_bitmap(schema, c.column_id);
                } else {
                    return std::is_same_v<C, QueryCondition::Range> || std::is_same_v<C, QueryCondition::RangeF64> ||
                           std::is_same_v<C, QueryCondition::IsNull> || std::is_same_v<C, QueryCondition::IsNotNull>;
                }
            },
            condition->condition);
        if (!servable) return std::nullopt;
        out.push_back(std::move(*condition));
    }
    return out;
}

// Result columns of these types cross SQLite unchanged.
bool output_type(const core::TypeId& type) {
    switch (type.kind()) {
        case TypeKind::Bool:
        case TypeKind::Int32:
        case TypeKind::Int64:
        case TypeKind::Float64:
        case TypeKind::Bytes: return true;
        default: return false;
    }
}

// The columns of the reference the statement reads.
std::optional<std::vector<core::ColumnDef>> projected_columns(const Side& side) {
    const core::Schema& schema = side.table->table_schema();
    std::vector<core::ColumnDef> out;
    for (std::uint32_t index : side.ref->projection) {
        if (index >= schema.columns.size()) return std::nullopt;
        out.push_back(schema.columns[index]);
    }
    return out;
}

struct Recogniser {
    const Query& query;
    const Select& select;
    Side sides[2];
    FkJoinShape shape;
    std::size_t parent_index = 0;

    const Side& parent() const { return sides[parent_index]; }
    const Side& child() const { return sides[1 - parent_index]; }

    // Which side a column belongs to, as the binder resolved it.
    std::optional<std::size_t> owner(const ColumnRef& ref) const {
        for (std::size_t i = 0; i < 2; ++i) {
            if (column_of(sides[i], ref) != nullptr) return i;
        }
        return std::nullopt;
    }

    std::optional<FkJoinOutput> output_of(const ColumnRef& ref) const {
        auto at = owner(ref);
        if (!at) return std::nullopt;
        const core::ColumnDef* column = column_of(sides[*at], ref);
        return FkJoinOutput{*at == parent_index ? JoinSide::Parent : JoinSide::Child, column->id, column->ty};
    }

    // Each conjunct goes to the side whose columns it reads; the one that
    // reads both must be the key equality, unless the key pair is given.
    bool place_conjuncts(const std::vector<const Expr*>& conjuncts,
                         std::optional<std::pair<ColumnRef, ColumnRef>>& key_pair) {
        for (const Expr* conjunct : conjuncts) {
            if (!plain_expression(*conjunct)) return false;
            std::vector<ColumnRef> refs;
            visit_expr(*conjunct, [&](const Expr& x) {
                if (const auto* ref = x.as<ColumnRef>()) refs.push_back(*ref);
                return true;
            });
            // A conjunct that reads no column (WHERE 1 = 1) holds or fails as a whole.
            if (refs.empty()) return false;
            std::optional<std::size_t> only;
            bool mixed = false;
            for (const ColumnRef& ref : refs) {
                auto at = owner(ref);
                if (!at) return false;
                if (only && *only != *at) mixed = true;
                only = at;
            }
            if (!mixed) {
                sides[*only].filters.push_back(conjunct);
                continue;
            }
            const auto* eq = conjunct->as<Binary>();
            if (eq == nullptr || eq->op != BinaryOp::Eq || key_pair) return false;
            const auto* l = eq->left->as<ColumnRef>();
            const auto* r = eq->right->as<ColumnRef>();
            if (l == nullptr || r == nullptr) return false;
            key_pair = *owner(*l) == 0 ? std::pair{*l, *r} : std::pair{*r, *l};
        }
        return key_pair.has_value();
    }

    bool assign_roles(const std::pair<ColumnRef, ColumnRef>& key_pair) {
        const core::ColumnDef* keys[2] = {column_of(sides[0], key_pair.first), column_of(sides[1], key_pair.second)};
        const core::Schema* schemas[2] = {&sides[0].table->table_schema(), &sides[1].table->table_schema()};
        const bool pk[2] = {is_primary_key(*schemas[0], keys[0]->id), is_primary_key(*schemas[1], keys[1]->id)};
        if (pk[0] == pk[1]) return false;  // the parent's key must be its primary key, the child's must not
        parent_index = pk[0] ? 0 : 1;
        const std::size_t child_index = 1 - parent_index;
        const core::ColumnDef& parent_key = *keys[parent_index];
        const core::ColumnDef& child_key = *keys[child_index];
        if (!whole_bitmap(*schemas[child_index], child_key.id)) return false;
        if (!(parent_key.ty == child_key.ty) || !joinable_key_type(parent_key.ty)) return false;
        if (!declares_foreign_key(*schemas[child_index], child_key.id, sides[parent_index].table->name(),
                                  parent_key.id)) {
            return false;
        }
        shape.parent_key = parent_key.id;
        shape.child_key = child_key.id;
        return true;
    }

    std::optional<FkJoinAggregate> aggregate_of(const Expr& expr, const Field& field) const {
        const auto* call = expr.as<Call>();
        if (call == nullptr || call->kind != FunctionKind::Aggregate || call->distinct || call->filter ||
            !call->order_by.empty() || call->over) {
            return std::nullopt;
        }
        FkJoinAggregate out;
        if (call->name == "count") {
            if (!call->star && call->args.size() == 1) {
                const Expr& arg = call->args[0];
                if (const auto* literal = arg.as<Literal>()) {
                    // count(NULL) counts nothing.
                    if (literal->value.is_null()) return std::nullopt;
                } else if (const auto* ref = arg.as<ColumnRef>()) {
                    auto column = output_of(*ref);
                    if (!column || column->side != JoinSide::Child) return std::nullopt;
                    out = FkJoinAggregate{FkAggregateKind::Count, column->column_id, column->type};
                } else {
                    return std::nullopt;
                }
            } else if (!call->star && !call->args.empty()) {
                return std::nullopt;
            }
            if (!(field.type == DataType::int64())) return std::nullopt;
            return out;
        }
        if (call->name != "sum" && call->name != "min" && call->name != "max") return std::nullopt;
        if (call->args.size() != 1) return std::nullopt;
        const auto* ref = call->args[0].as<ColumnRef>();
        if (ref == nullptr) return std::nullopt;
        auto column = output_of(*ref);
        if (!column || column->side != JoinSide::Child) return std::nullopt;
        const TypeKind kind = column->type.kind();
        if (kind != TypeKind::Int64 && kind != TypeKind::Float64) return std::nullopt;
        const FkAggregateKind which = call->name == "sum"   ? FkAggregateKind::Sum
                                      : call->name == "min" ? FkAggregateKind::Min
                                                            : FkAggregateKind::Max;
        const DataType expected = kind == TypeKind::Int64 ? DataType::int64() : DataType::float64();
        if (!(field.type == expected)) return std::nullopt;
        return FkJoinAggregate{which, column->column_id, column->type};
    }

    bool aggregates() {
        if (!query.order_by.empty()) return false;
        // One row, then LIMIT 0 or any OFFSET leaves none.
        if ((query.limit && *query.limit == 0) || (query.offset && *query.offset > 0)) return false;
        for (std::size_t i = 0; i < select.columns.size(); ++i) {
            auto aggregate = aggregate_of(select.columns[i].expr, query.output.fields()[i]);
            if (!aggregate) return false;
            shape.aggregates.push_back(*aggregate);
        }
        return !shape.aggregates.empty();
    }

    bool rows() {
        for (std::size_t i = 0; i < select.columns.size(); ++i) {
            const auto* ref = select.columns[i].expr.as<ColumnRef>();
            if (ref == nullptr) return false;
            auto column = output_of(*ref);
            if (!column || !output_type(column->type)) return false;
            if (!(arrow::arrow_type_for_column(column->type) == query.output.fields()[i].type)) return false;
            shape.outputs.push_back(*column);
        }
        for (const SortKey& key : query.order_by) {
            std::optional<std::size_t> index;
            if (const auto* out = key.expr.as<OutputRef>()) {
                if (out->index < select.columns.size()) index = out->index;
            } else if (const auto* ref = key.expr.as<ColumnRef>()) {
                for (std::size_t i = 0; i < select.columns.size() && !index; ++i) {
                    const auto* listed = select.columns[i].expr.as<ColumnRef>();
                    if (listed->ref == ref->ref && listed->column == ref->column) index = i;
                }
            }
            // An item that is no result column would need its own values.
            if (!index) return false;
            shape.order.push_back(FkJoinSortKey{*index, key.descending, key.nulls_first});
        }
        if (query.offset) shape.offset = static_cast<std::uint64_t>(*query.offset);
        if (query.limit) shape.limit = static_cast<std::uint64_t>(*query.limit);
        return true;
    }

    bool run() {
        std::vector<const Expr*> conjuncts;
        const auto& join = std::get<JoinNode>(select.from->node);
        if (join.on) split_and(*join.on, conjuncts);
        if (select.where) split_and(*select.where, conjuncts);
        std::optional<std::pair<ColumnRef, ColumnRef>> key_pair;
        if (!place_conjuncts(conjuncts, key_pair) || !assign_roles(*key_pair)) return false;
        if (!inputs()) return false;
        if (!(select.aggregate ? aggregates() : rows())) return false;
        shape.output = query.output;
        return true;
    }

    // The child filtered by a subquery over the parent (sides[0] the child,
    // sides[1] the parent): `conjuncts` are the child's other filters and
    // the subquery's own, `key_pair` the IN operand and the subquery's
    // column, or none for EXISTS, whose key equality is among the conjuncts.
    bool run_filtered(const std::vector<const Expr*>& conjuncts,
                      std::optional<std::pair<ColumnRef, ColumnRef>> key_pair) {
        if (!place_conjuncts(conjuncts, key_pair) || !assign_roles(*key_pair) || parent_index != 1) return false;
        if (shape.kind == FkJoinKind::Anti) {
            // The set difference keeps every child row without a parent,
            // those failing the child's own filters too.
            if (!sides[0].filters.empty() || select.aggregate) return false;
            if (shape.not_in) {
                const core::ColumnDef* key = column_of(sides[0], key_pair->first);
                if (key->flags.nullable()) return false;
            }
        }
        if (!inputs()) return false;
        if (select.aggregate) {
            if (!aggregates()) return false;
        } else {
            // The kept rows are the child's, whole and in schema order.
            const std::size_t width = sides[0].table->table_schema().columns.size();
            if (select.columns.size() != width) return false;
            for (std::size_t i = 0; i < width; ++i) {
                const auto* ref = select.columns[i].expr.as<ColumnRef>();
                if (ref == nullptr || ref->ref != sides[0].ref->id || ref->column != i) return false;
            }
            if (!rows()) return false;
        }
        shape.output = query.output;
        return true;
    }

    // Both inputs' conditions and the columns the statement reads of them.
    bool inputs() {
        for (std::size_t i = 0; i < 2; ++i) {
            auto conditions = side_conditions(sides[i]);
            if (!conditions) return false;
            auto projected = projected_columns(sides[i]);
            if (!projected) return false;
            // The child is read only in part here, so its scan's bytes on
            // the plain road are bounded by its row count alone.
            if (i != parent_index && std::any_of(projected->begin(), projected->end(), [](const core::ColumnDef& c) {
                    return !fixed_cell_bytes(c.ty);
                })) {
                return false;
            }
            FkJoinInput& input = i == parent_index ? shape.parent : shape.child;
            input.table = sides[i].table;
            input.conditions = std::move(*conditions);
            input.projected = std::move(*projected);
        }
        for (const OutputColumn& column : select.columns) {
            if (!plain_expression(column.expr)) return false;
        }
        return query.output.fields().size() == select.columns.size();
    }
};

// The block's one relation when it is a plain engine table.
const RelationRef* only_relation(const Select& select) {
    if (select.refs.size() != 1 || !select.from) return nullptr;
    const auto* leaf = std::get_if<std::uint32_t>(&select.from->node);
    return leaf != nullptr && *leaf == 0 ? &select.refs[0] : nullptr;
}

// The WHERE conjunct that is an IN or EXISTS subquery, when exactly one is.
const Subquery* filtering_subquery(const Select& select, std::vector<const Expr*>& others) {
    if (!select.where) return nullptr;
    std::vector<const Expr*> conjuncts;
    split_and(*select.where, conjuncts);
    const Subquery* found = nullptr;
    for (const Expr* conjunct : conjuncts) {
        const auto* sub = conjunct->as<Subquery>();
        if (sub != nullptr && sub->kind != SubqueryKind::Scalar && found == nullptr) {
            found = sub;
        } else {
            others.push_back(conjunct);
        }
    }
    return found;
}

std::optional<FkJoinShape> recognise_filtered(const Query& query, const Select& select) {
    const RelationRef* child_ref = only_relation(select);
    std::vector<const Expr*> conjuncts;
    const Subquery* sub = child_ref != nullptr ? filtering_subquery(select, conjuncts) : nullptr;
    if (sub == nullptr) return std::nullopt;
    const Query& inner = *sub->query;
    const auto* body = std::get_if<Select>(&inner.body.node);
    // A limit, an order or a group of the subquery changes which parents
    // answer it (EXISTS over one aggregate row always holds).
    if (!inner.ctes.empty() || !inner.order_by.empty() || inner.limit || inner.offset || body == nullptr ||
        !body->group_by.empty() || body->having || body->aggregate || body->distinct) {
        return std::nullopt;
    }
    const RelationRef* parent_ref = only_relation(*body);
    if (parent_ref == nullptr) return std::nullopt;
    auto child = side_of(*child_ref);
    auto parent = side_of(*parent_ref);
    if (!child || !parent || child->table->name() == parent->table->name()) return std::nullopt;
    for (const OutputColumn& column : body->columns) {
        if (!plain_expression(column.expr)) return std::nullopt;
    }
    if (body->where) split_and(*body->where, conjuncts);
    Recogniser recogniser{query, select, {std::move(*child), std::move(*parent)}, {}, 0};
    recogniser.shape.kind = sub->negated ? FkJoinKind::Anti : FkJoinKind::Semi;
    std::optional<std::pair<ColumnRef, ColumnRef>> key_pair;
    if (sub->kind == SubqueryKind::In) {
        if (!sub->operand || body->columns.size() != 1) return std::nullopt;
        const auto* operand = (*sub->operand)->as<ColumnRef>();
        const auto* column = body->columns[0].expr.as<ColumnRef>();
        if (operand == nullptr || column == nullptr || recogniser.owner(*operand) != std::optional<std::size_t>(0) ||
            recogniser.owner(*column) != std::optional<std::size_t>(1)) {
            return std::nullopt;
        }
        key_pair = std::pair{*operand, *column};
        recogniser.shape.not_in = sub->negated;
    }
    if (!recogniser.run_filtered(conjuncts, key_pair)) return std::nullopt;
    return std::move(recogniser.shape);
}

}  // namespace

std::optional<std::uint64_t> fixed_cell_bytes(const core::TypeId& type) {
    switch (type.kind()) {
        case core::TypeKind::Bool: return 1;
        case core::TypeKind::Int32:
        case core::TypeKind::Int64:
        case core::TypeKind::Float64:
        case core::TypeKind::TimestampNanos:
        case core::TypeKind::Date32: return 8;
        default: return std::nullopt;
    }
}

bool reaches_join_test(const Query& query) {
    const auto* select = std::get_if<Select>(&query.body.node);
    if (select == nullptr || !select->from) return false;
    if (std::holds_alternative<JoinNode>(select->from->node)) return true;
    std::vector<const Expr*> others;
    return only_relation(*select) != nullptr && filtering_subquery(*select, others) != nullptr;
}

std::optional<FkJoinShape> recognise_fk_join(const Query& query) {
    if (!query.ctes.empty()) return std::nullopt;
    const auto* select = std::get_if<Select>(&query.body.node);
    if (select == nullptr || !select->from || !select->group_by.empty() || select->having || select->distinct ||
        select->correlated) {
        return std::nullopt;
    }
    if (select->refs.size() == 1) return recognise_filtered(query, *select);
    if (select->refs.size() != 2) return std::nullopt;
    const auto* join = std::get_if<JoinNode>(&select->from->node);
    if (join == nullptr || (join->kind != JoinKind::Inner && join->kind != JoinKind::Cross)) return std::nullopt;
    const auto* left = std::get_if<std::uint32_t>(&join->left->node);
    const auto* right = std::get_if<std::uint32_t>(&join->right->node);
    if (left == nullptr || right == nullptr || *left >= 2 || *right >= 2 || *left == *right) return std::nullopt;
    auto a = side_of(select->refs[*left]);
    auto b = side_of(select->refs[*right]);
    // A self join reads one relation twice.
    if (!a || !b || a->table->name() == b->table->name()) return std::nullopt;
    Recogniser recogniser{query, *select, {std::move(*a), std::move(*b)}, {}, 0};
    if (!recogniser.run()) return std::nullopt;
    return std::move(recogniser.shape);
}

}  // namespace rerazuder::query::plan
