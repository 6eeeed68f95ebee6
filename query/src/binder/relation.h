#pragma once

// What the binder needs of a relation in the session catalog. Providers
// (engine tables, external and attached tables, historical snapshots,
// statement-scoped batch relations) implement it; the binder reads names and
// types from the schema and asks the relation how far it can answer a filter.

#include <cstdint>
#include <string>
#include <string_view>

#include "query/src/plan/data_type.h"
#include "query/src/plan/ir.h"

namespace rerazuder::query::binder {

enum class RelationKind : std::uint8_t {
    EngineTable,    // a session table of the database (secured road)
    AttachedTable,  // a table of an attached root (engine road)
    Historical,     // AS OF: a table at a past read point
    External,       // an external table's module
    Batch,          // statement-scoped rows: working tables, table functions, temporaries
    Scored,         // scored search results
};

// How a relation answers one conjunct of WHERE or an inner join's ON that
// reads only it. Exact: the scan's rows already satisfy it, so it leaves the
// text; Inexact: the scan pre-selects with it and the text keeps it;
// Unsupported: the scan never sees it.
enum class FilterClass : std::uint8_t { Exact, Inexact, Unsupported };

class Relation {
public:
    virtual ~Relation() = default;

    // The name the relation is registered under, byte-exact.
    virtual const std::string& name() const = 0;
    // Its columns as the vtab lists them (c0 ... c<n-1>), in this order.
    virtual const plan::Schema& schema() const = 0;
    virtual RelationKind kind() const = 0;
    // The eponymous module SQLite reads the relation through (the table
    // functions' "rz$<name>"), or empty: a vtab `temp."rz$t<serial>"` made
    // for the relation.
    virtual std::string_view eponymous_module() const { return {}; }
    // `conjunct` is Boolean and reads only this relation: every ColumnRef in
    // it has ref == `ref` and indexes schema(). Literals arrive converted to
    // the column's type. Called once per conjunct while binding.
    virtual FilterClass classify(const plan::Expr& conjunct, std::uint32_t ref) const {
        (void)conjunct;
        (void)ref;
        return FilterClass::Unsupported;
    }
    // The class of `conjunct`, which classify() judged `was` when its
    // literals held other values: a plan that serves texts differing only in
    // those values asks it again for each text's own. What the first
    // judgment read besides the values (the relation's columns, who reads
    // them) stands as it does for a cached plan; a relation that cannot tell
    // the two apart classifies afresh.
    virtual FilterClass reclassify(const plan::Expr& conjunct, std::uint32_t ref, FilterClass was) const {
        (void)was;
        return classify(conjunct, ref);
    }
};

}  // namespace rerazuder::query::binder
