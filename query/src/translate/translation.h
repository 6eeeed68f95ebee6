#pragma once

// The translator's output: everything needed to prepare, bind and run one
// statement on SQLite and to give its rows back our names and types. The
// text names relations only as `temp."rz$t<serial>"`, their columns as
// `c<i>`, references as `r<id>`, materialised copies as `"rz$m<k>"` and CTEs
// as `"rz$w<k>"`; every literal is a numbered parameter. No user name or
// literal appears in it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query/src/binder/relation.h"
#include "query/src/plan/data_type.h"
#include "query/src/plan/ir.h"

namespace rerazuder::query::translate {

// What one relation reference asks of its scan: the relation, exactly the
// columns read (schema indexes, ascending; empty: rows only), and the
// conjuncts classified Exact or Inexact (their ColumnRefs have ref == ref_id
// and index the relation's schema).
struct ScanSpec {
    std::shared_ptr<const binder::Relation> relation;
    std::uint64_t serial = 0;
    std::uint32_t ref_id = 0;
    std::vector<std::uint32_t> projection;
    std::vector<plan::Expr> pushed;
};

// Beside its columns c<i>, a relation's vtab has a HIDDEN NULL flag column
// `rz$n<i>` per column (1 where c<i> reads as NULL to SQLite, else 0), so
// an ORDER BY whose NULLs go where SQLite's do not is still one SQLite hands
// the vtab; only up to this many columns, as SQLite's own column limit allows.
inline constexpr std::size_t kMaxNullFlagColumns = 999;
inline bool has_null_flags(std::size_t columns) { return columns <= kMaxNullFlagColumns; }
inline std::string null_flag_column(std::uint32_t column) { return "rz$n" + std::to_string(column); }

// One parameter of the text; parameter ?N is bindings[N-1].
struct Binding {
    enum class Kind : std::uint8_t {
        Value,    // bind `value`
        ScanRef,  // bind the reference of scans[scan] in this execution (the hidden rz$ref)
    };
    Kind kind = Kind::Value;
    plan::Value value;
    plan::DataType type;  // the literal's type; Int64 for ScanRef
    std::uint32_t scan = 0;
    // The statement text's literal the value is (plan::Literal::origin), or 0.
    std::uint32_t origin = 0;
};

// One relation the statement reads (the IR's read set), for SERIALIZABLE
// read notes and result-cache entries.
struct ReadEntry {
    std::string name;
    std::uint64_t serial = 0;
    binder::RelationKind kind = binder::RelationKind::EngineTable;
};

struct Translation {
    std::string sql;
    std::vector<Binding> bindings;
    std::vector<ScanSpec> scans;
    // The result's columns: our names and Arrow types, all nullable.
    plan::Schema output;
    // Mangled token -> user text ("rz$t3" -> "orders", "r0.c2" -> "o.price").
    std::vector<std::pair<std::string, std::string>> demangling;
    std::vector<ReadEntry> read_set;
    plan::Volatility volatility = plan::Volatility::Immutable;
    // The vtabs the text needs: serials of relations (ascending, unique).
    std::vector<std::uint64_t> serials;
    // The IR the text came from, printed only when EXPLAIN asks for it.
    std::shared_ptr<const plan::Query> ir;

    // The IR as EXPLAIN's "logical_plan" row prints it.
    std::string logical_plan() const;
};

// Replaces every mangled token of `text` (an SQLite message) by its user
// text; mangled tokens not in the map lose their prefix so no "rz$" remains.
std::string demangle(const Translation& translation, std::string_view text);

}  // namespace rerazuder::query::translate
