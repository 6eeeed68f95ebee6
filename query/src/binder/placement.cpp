// Conjunct placement: each conjunct of WHERE and of a join's ON that reads
// only one catalog reference is offered to that relation's classifier. An
// outer join's null-supplying side takes only its own ON conjuncts, and a
// WHERE conjunct never reaches a null-supplied reference (filtering it
// before the join would turn dropped rows into null-extended ones).

#include <fmt/format.h>

#include <map>
#include <set>

#include "query/src/binder/literal_inspection.h"
#include "query/src/binder/binder_internal.h"
#include "query/src/binder/relation.h"
#include "query/src/plan/walk.h"

namespace rerazuder::query::binder {

namespace {

using plan::Expr;

void split_and(Expr e, std::vector<Expr>& out) {
    if (auto* b = e.as<plan::Binary>(); b && b->op == plan::BinaryOp::And) {
        split_and(std::move(*b->left), out);
        split_and(std::move(*b->right), out);
        return;
    }
    out.push_back(std::move(e));
}

std::optional<Expr> join_and(std::vector<Expr> conjuncts) {
    std::optional<Expr> out;
    for (auto& c : conjuncts) {
        if (!out) {
            out = std::move(c);
        } else {
            out = Expr{plan::Binary{plan::BinaryOp::And, std::move(*out), std::move(c)}, plan::DataType::boolean()};
        }
    }
    return out;
}

// The one reference a conjunct reads, when it reads exactly one of `own`
// and holds no subquery, volatile call, aggregate or window.
std::optional<std::uint32_t> single_ref(const Expr& conjunct, const std::set<std::uint32_t>& own) {
    std::set<std::uint32_t> read;
    bool blocked = false;
    plan::visit_expr(conjunct, [&](const Expr& x) {
        if (blocked) return false;
        if (x.is<plan::Subquery>() || x.is<plan::OutputRef>()) {
            blocked = true;
        } else if (const auto* c = x.as<plan::Call>()) {
            bool row_level = c->kind == plan::FunctionKind::Scalar || c->kind == plan::FunctionKind::Marker;
            if (c->volatility == plan::Volatility::Volatile || !row_level) blocked = true;
        } else if (const auto* col = x.as<plan::ColumnRef>()) {
            if (!own.count(col->ref)) blocked = true;
            read.insert(col->ref);
        }
        return !blocked;
    });
    if (blocked || read.size() != 1) return std::nullopt;
    return *read.begin();
}

void refs_of(const plan::FromItem& item, const plan::Select& s, std::set<std::uint32_t>& out) {
    if (const auto* leaf = std::get_if<std::uint32_t>(&item.node)) {
        out.insert(s.refs[*leaf].id);
        return;
    }
    const auto& join = std::get<plan::JoinNode>(item.node);
    refs_of(*join.left, s, out);
    refs_of(*join.right, s, out);
}

// References null-supplied by some outer join inside `item`.
void null_supplied(const plan::FromItem& item, const plan::Select& s, std::set<std::uint32_t>& out) {
    const auto* join = std::get_if<plan::JoinNode>(&item.node);
    if (!join) return;
    null_supplied(*join->left, s, out);
    null_supplied(*join->right, s, out);
    if (join->kind == plan::JoinKind::Left || join->kind == plan::JoinKind::Full) refs_of(*join->right, s, out);
    if (join->kind == plan::JoinKind::Right || join->kind == plan::JoinKind::Full) refs_of(*join->left, s, out);
}

class Placer {
public:
    explicit Placer(plan::Select& s) : s_(s) {
        for (std::size_t i = 0; i < s.refs.size(); ++i) {
            own_.insert(s.refs[i].id);
            index_[s.refs[i].id] = i;
        }
    }

    void run() {
        if (!s_.from) return;
        std::set<std::uint32_t> nullable;
        null_supplied(*s_.from, s_, nullable);
        std::set<std::uint32_t> where_targets;
        for (auto id : own_) {
            if (!nullable.count(id)) where_targets.insert(id);
        }
        if (s_.where) s_.where = place(std::move(*s_.where), where_targets);
        joins(*s_.from);
    }

private:
    void joins(plan::FromItem& item) {
        auto* join = std::get_if<plan::JoinNode>(&item.node);
        if (!join) return;
        joins(*join->left);
        joins(*join->right);
        if (!join->on) return;
        std::set<std::uint32_t> targets;
        auto side = [&](const plan::FromItem& sub) {
            std::set<std::uint32_t> all, inner_nullable;
            refs_of(sub, s_, all);
            null_supplied(sub, s_, inner_nullable);
            for (auto id : all) {
                if (!inner_nullable.count(id)) targets.insert(id);
            }
        };
        switch (join->kind) {
            case plan::JoinKind::Inner:
            case plan::JoinKind::Cross:
                side(*join->left);
                side(*join->right);
                break;
            case plan::JoinKind::Left: side(*join->right); break;
            case plan::JoinKind::Right: side(*join->left); break;
            case plan::JoinKind::Full: break;
        }
        join->on = place(std::move(*join->on), targets);
    }

    std::optional<Expr> place(Expr condition, const std::set<std::uint32_t>& targets) {
        std::vector<Expr> conjuncts;
        split_and(std::move(condition), conjuncts);
        std::vector<Expr> kept;
        for (auto& c : conjuncts) {
            auto ref = single_ref(c, own_);
            if (ref && targets.count(*ref)) {
                plan::RelationRef& r = s_.refs[index_[*ref]];
                if (r.source == plan::RefSource::Catalog && r.relation) {
                    FilterClass cls = r.relation->classify(c, r.id);
                    note_classified(r.relation, r.id, c, cls);
                    if (cls == FilterClass::Exact) {
                        r.pushed.push_back(std::move(c));
                        continue;
                    }
                    if (cls == FilterClass::Inexact) r.pushed.push_back(c);
                }
            }
            kept.push_back(std::move(c));
        }
        return join_and(std::move(kept));
    }

    plan::Select& s_;
    std::set<std::uint32_t> own_;
    std::map<std::uint32_t, std::size_t> index_;
};

}  // namespace

bool joins_in_place(const plan::Select& s) {
    if (!s.from) return false;
    std::set<const Relation*> seen;
    for (const auto& r : s.refs) {
        if (r.source != plan::RefSource::Catalog || !r.relation) continue;
        // A relation joined to itself shares one pass between its
        // references, which a lookup cannot join while a scan of it runs.
        if (!seen.insert(r.relation.get()).second) return false;
        switch (r.relation->kind()) {
            case RelationKind::EngineTable:
            case RelationKind::AttachedTable:
            case RelationKind::Historical:
            case RelationKind::Batch: break;
            // An external module or a scored search runs once per statement
            // in its own block.
            case RelationKind::External:
            case RelationKind::Scored: return false;
        }
    }
    // An outer join's null-supplying side keeps the rows its reference
    // condition would drop from WHERE: such joins read copies.
    std::vector<const plan::FromItem*> items{&*s.from};
    while (!items.empty()) {
        const auto* join = std::get_if<plan::JoinNode>(&items.back()->node);
        items.pop_back();
        if (!join) continue;
        if (join->kind != plan::JoinKind::Inner && join->kind != plan::JoinKind::Cross) return false;
        items.push_back(&*join->left);
        items.push_back(&*join->right);
    }
    return true;
}

void place_conjuncts(plan::Query& query) {
    plan::visit_selects(query, [](plan::Select& s) { Placer(s).run(); });
}

namespace {

// Engine column types that cross no SQLite storage class: in the schema, but
// a statement that reads one fails.
bool projectable(const plan::DataType& type) {
    switch (type.code()) {
        case plan::TypeCode::Int8:
        case plan::TypeCode::Int16:
        case plan::TypeCode::UInt8:
        case plan::TypeCode::UInt16:
        case plan::TypeCode::UInt32:
        case plan::TypeCode::UInt64:
        case plan::TypeCode::Date64:
        case plan::TypeCode::Time64:
        case plan::TypeCode::Interval:
            return false;
        default:
            return true;
    }
}

bool engine_kind(RelationKind kind) {
    return kind == RelationKind::EngineTable || kind == RelationKind::AttachedTable ||
           kind == RelationKind::Historical;
}

}  // namespace

QueryResult<void> compute_projections(plan::Query& query) {
    std::map<std::uint32_t, std::set<std::uint32_t>> used;
    std::optional<plan::DataType> refused;
    plan::visit_query(query, [&](const Expr& x) {
        if (const auto* col = x.as<plan::ColumnRef>()) used[col->ref].insert(col->column);
        return true;
    });
    plan::visit_selects(query, [&](plan::Select& s) {
        for (auto& r : s.refs) {
            if (r.source != plan::RefSource::Catalog) continue;
            auto it = used.find(r.id);
            r.projection.clear();
            if (it != used.end()) r.projection.assign(it->second.begin(), it->second.end());
            if (refused || !r.relation || !engine_kind(r.relation->kind())) continue;
            for (auto c : r.projection) {
                if (!projectable(r.columns[c].type)) {
                    refused = r.columns[c].type;
                    break;
                }
            }
        }
    });
    if (refused) {
        return engine_error(fmt::format("unsupported column type {} for SQL projection",
                                        arrow::type_code_name(refused->code())));
    }
    return {};
}

}  // namespace rerazuder::query::binder
