/*
 * Answers a plain one-table SELECT with a WHERE clause straight from the table engine, without
 * planning it. The text is screened, the tree is matched against one narrow shape, the table is
 * opened at a pinned snapshot, and each conjunct becomes a row test plus, where an index helps, a
 * condition. The conditions pick candidate rows, the row tests decide which of them stay, and the
 * kept cells form one record batch. An empty answer leaves the statement to the ordinary road;
 * errors are kept for failed checkpoints and a batch that cannot be built.
 */
#include "query/src/providers/direct_dispatch.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/include/database/database.h"
#include "core/include/database/snapshot_pin.h"
#include "core/include/database/snapshot_reads.h"
#include "core/include/execution.h"
#include "core/include/reads/conditions.h"
#include "core/include/reads/row_queries.h"
#include "core/include/reads/table_reads.h"
#include "core/include/security/column_grants.h"
#include "query/src/arrow/engine_to_arrow.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/providers/condition_shapes.h"
#include "query/src/providers/scan_plan.h"
#include "query/src/providers/table_read.h"
#include "query/src/runtime/task_locals.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::providers {

namespace {

using core::TypeKind;
using core::Value;
using core::ValueKind;

// The trace stage of a statement answered here.
constexpr std::uint8_t kStageDirectDispatch = 8;

// Largest integer every double holds exactly: beyond it an integer literal
// compared with a float column would round.
constexpr std::int64_t kExactDoubleInteger = std::int64_t{1} << 53;

// Decides how a literal is fitted to a column and how the column's cells are compared; a column
// type without a family keeps the statement off this path.
enum class Family : std::uint8_t { Integer, Float, Text };

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF):
// text that crosses SQLite unchanged, so it compares there as it does here.
bool strict_utf8(const std::vector<std::uint8_t>& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        // Leads 0x80 to 0xBF are stray continuation bytes, and 0xC0 and 0xC1 could only start
        // overlong forms. Each branch keeps the payload bits of its lead: 5, 4 or 3.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // Refuses a sequence cut off at the end of the text, which also keeps the loop below
        // inside the buffer.
        if (bytes.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        // The lead ranges still admit a few bad forms: E0 80 80 decodes to 0, below the three-byte
        // minimum, ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000.
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// The column types whose values cross the ordinary road unchanged (through
// SQLite and back by their Arrow type), with how a literal fits them.
std::optional<Family> family_of(const core::TypeId& type) {
    switch (type.kind()) {
        case TypeKind::Int32:
        case TypeKind::Int64: return Family::Integer;
        case TypeKind::Float64: return Family::Float;
        case TypeKind::Bytes: return Family::Text;
        default: return std::nullopt;
    }
}

std::optional<std::int64_t> parse_integer(std::string_view text, bool negative) {
    // Only the plain spelling: other forms are the binder's to judge.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // The sign is joined before parsing so that the lowest Int64 works: 9223372036854775808 alone
    // is out of range, but with the minus it fits.
    const std::string signed_text = negative ? "-" + std::string(text) : std::string(text);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
    if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
    return value;
}

std::optional<double> parse_real(std::string_view text, bool negative) {
    // The first byte must be a digit, which keeps out `.5`, a second sign, and the words `inf` and
    // `nan` that from_chars would accept.
    if (text.empty() || !(text.front() >= '0' && text.front() <= '9')) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

// The literal as the binder compares it with a column of `family`: the
// integer text of an integer column's string literal as its number, an
// integer within 2^53 as a float for a float column, else only a literal of
// the column's own kind. Anything else (NULL, casts, other spellings) is
// left to the ordinary road.
std::optional<Value> fitted_literal(const sql::Expr& expr, Family family) {
    bool negative = false;
    const sql::Expr* inner = &expr;
    // One minus is peeled off, since `-5` arrives as a minus applied to 5. What is under it must
    // then be a bare number, so `-'5'` is refused.
    if (const auto* unary = inner->as<sql::UnaryOp>(); unary != nullptr && unary->op == sql::UnaryOperator::Minus) {
        negative = true;
        inner = &*unary->expr;
    }
    const auto* literal = inner->as<sql::Literal>();
    if (literal == nullptr) return std::nullopt;
    if (negative && literal->kind != sql::LiteralKind::Number) return std::nullopt;
    switch (family) {
        case Family::Integer:
            if (literal->kind == sql::LiteralKind::Number || literal->kind == sql::LiteralKind::SingleQuoted) {
                std::string_view text = literal->value;
                bool sign = negative;
                // A quoted integer carries its sign inside the text: '-5' becomes the sign and
                // `5`. In '--5' a second minus is left over, which parse_integer refuses.
                if (literal->kind == sql::LiteralKind::SingleQuoted && !text.empty() && text.front() == '-') {
                    sign = true;
                    text.remove_prefix(1);
                }
                if (auto v = parse_integer(text, sign)) return Value::int64(*v);
            }
            return std::nullopt;
        case Family::Float:
            if (literal->kind != sql::LiteralKind::Number) return std::nullopt;
            // The integer reading goes first so that its bound can be tested: 9007199254740993 has
            // no double of its own and is refused, while 9007199254740992 passes.
            if (auto v = parse_integer(literal->value, negative)) {
                if (*v > kExactDoubleInteger || *v < -kExactDoubleInteger) return std::nullopt;
                return Value::float64(static_cast<double>(*v));
            }
            if (auto v = parse_real(literal->value, negative)) return Value::float64(*v);
            return std::nullopt;
        case Family::Text:
            if (literal->kind != sql::LiteralKind::SingleQuoted) return std::nullopt;
            return Value::bytes(std::vector<std::uint8_t>(literal->value.begin(), literal->value.end()));
    }
    return std::nullopt;
}

// One conjunct of the WHERE clause, fitted to its column: the row test the
// read applies itself, and the index condition that pre-selects rows.
struct Leaf {
    enum class Test : std::uint8_t { Eq, Lt, LtEq, Gt, GtEq, Between, IsNull, IsNotNull };
    std::uint16_t column = 0;
    Family family = Family::Integer;
    Test test = Test::Eq;
    // Holds the literal, or the lower end for Between. `high` is filled for Between alone, and the
    // null tests leave both null.
    Value value = Value::null();
    Value high = Value::null();
};

// Null means either that the expression is not a bare identifier or that no column has exactly
// that name; callers treat both as no match.
const core::ColumnDef* plain_column(const sql::Expr& expr, const core::Schema& schema) {
    const auto* ident = expr.as<sql::Identifier>();
    return ident == nullptr ? nullptr : column_named(schema, ident->value);
}

// With the literal on the left the order tests turn round, `5 < a` being `a > 5`; equality ignores
// the flag.
std::optional<Leaf::Test> test_of(sql::BinaryOperator op, bool mirrored_sides) {
    switch (op) {
        case sql::BinaryOperator::Eq: return Leaf::Test::Eq;
        case sql::BinaryOperator::Lt: return mirrored_sides ? Leaf::Test::Gt : Leaf::Test::Lt;
        case sql::BinaryOperator::LtEq: return mirrored_sides ? Leaf::Test::GtEq : Leaf::Test::LtEq;
        case sql::BinaryOperator::Gt: return mirrored_sides ? Leaf::Test::Lt : Leaf::Test::Gt;
        case sql::BinaryOperator::GtEq: return mirrored_sides ? Leaf::Test::LtEq : Leaf::Test::GtEq;
        default: return std::nullopt;
    }
}

// Tries three forms in turn: a null test, BETWEEN, and a comparison of a column with a literal.
// Other forms give nothing, which makes leaves_of give up the whole clause.
std::optional<Leaf> leaf_of(const sql::Expr& expr, const core::Schema& schema) {
    if (const auto* test = expr.as<sql::IsTest>()) {
        if (test->kind != sql::IsKind::Null) return std::nullopt;
        const core::ColumnDef* column = plain_column(*test->expr, schema);
        if (column == nullptr) return std::nullopt;
        auto family = family_of(column->ty);
        // A NaN cell reads as NULL in SQL but not to the engine.
        if (!family || *family == Family::Float) return std::nullopt;
        return Leaf{.column = column->id,
                    .family = *family,
                    .test = test->negated ? Leaf::Test::IsNotNull : Leaf::Test::IsNull,
                    .value = Value::null(),
                    .high = Value::null()};
    }
    if (const auto* range = expr.as<sql::Between>()) {
        if (range->negated) return std::nullopt;
        const core::ColumnDef* column = plain_column(*range->expr, schema);
        if (column == nullptr || family_of(column->ty) != Family::Integer) return std::nullopt;
        auto low = fitted_literal(*range->low, Family::Integer);
        auto high = fitted_literal(*range->high, Family::Integer);
        if (!low || !high) return std::nullopt;
        return Leaf{.column = column->id,
                    .family = Family::Integer,
                    .test = Leaf::Test::Between,
                    .value = std::move(*low),
                    .high = std::move(*high)};
    }
    const auto* binary = expr.as<sql::BinaryOp>();
    if (binary == nullptr) return std::nullopt;
    const sql::Expr* named = &*binary->left;
    const sql::Expr* literal = &*binary->right;
    // The sides are swapped when the left one is not a column. In `a < b` with two columns nothing
    // is swapped, `b` is taken as the literal, and fitted_literal refuses it.
    const bool swapped = plain_column(*named, schema) == nullptr;
    if (swapped) std::swap(named, literal);
    const core::ColumnDef* column = plain_column(*named, schema);
    if (column == nullptr) return std::nullopt;
    auto test = test_of(binary->op, swapped);
    auto family = family_of(column->ty);
    if (!test || !family) return std::nullopt;
    auto value = fitted_literal(*literal, *family);
    if (!value) return std::nullopt;
    return Leaf{
        .column = column->id, .family = *family, .test = *test, .value = std::move(*value), .high = Value::null()};
}

std::optional<std::vector<Leaf>> leaves_of(const sql::Expr& where, const core::Schema& schema) {
    // An explicit stack walks the AND tree, so a long chain of conjuncts adds no call depth here.
    // The right side is popped first, so `a = 1 AND b = 2` gives the leaf of `b` before that of
    // `a`; the order does not change which rows satisfy them all.
    std::vector<const sql::Expr*> stack{&where};
    std::vector<Leaf> out;
    while (!stack.empty()) {
        const sql::Expr* expr = stack.back();
        stack.pop_back();
        if (const auto* nested = expr->as<sql::Nested>()) {
            stack.push_back(&*nested->expr);
            continue;
        }
        if (const auto* binary = expr->as<sql::BinaryOp>();
            binary != nullptr && binary->op == sql::BinaryOperator::And) {
            stack.push_back(&*binary->left);
            stack.push_back(&*binary->right);
            continue;
        }
        auto leaf = leaf_of(*expr, schema);
        // One conjunct that does not fit gives up the whole clause, since dropping it would let
        // extra rows through.
        if (!leaf) return std::nullopt;
        out.push_back(std::move(*leaf));
    }
    return out;
}

// The index condition that pre-selects the rows a leaf may keep.
std::optional<core::QueryCondition> condition_of(const Leaf& leaf, const core::Schema& schema) {
    const core::ColumnDef* column = nullptr;
    for (const core::ColumnDef& c : schema.columns) {
        if (c.id == leaf.column) column = &c;
    }
    if (column == nullptr) return std::nullopt;
    // Holds a value for the four order tests only; the switch below returns for the other tests
    // before `compare` is dereferenced.
    auto compare = [&]() -> std::optional<CompareOp> {
        switch (leaf.test) {
            case Leaf::Test::Lt: return CompareOp::Lt;
            case Leaf::Test::LtEq: return CompareOp::LtEq;
            case Leaf::Test::Gt: return CompareOp::Gt;
            case Leaf::Test::GtEq: return CompareOp::GtEq;
            default: return std::nullopt;
        }
    }();
    switch (leaf.test) {
        case Leaf::Test::Eq:
            // Key bytes tell 0.0 from -0.0: a float is not looked up by key.
            if (leaf.family == Family::Float) return std::nullopt;
            return equality_condition(schema, *column, leaf.value);
        case Leaf::Test::Between:
            // `BETWEEN 5 AND 3` gives crossed ends, which is an empty range, and the row test
            // keeps nothing for it either.
            return core::QueryCondition{
                core::QueryCondition::Range{leaf.column, leaf.value.as_int64(), leaf.high.as_int64()}};
        case Leaf::Test::IsNull:
        case Leaf::Test::IsNotNull: return std::nullopt;
        default: break;
    }
    if (leaf.family == Family::Integer) {
        if (auto range = int_range(leaf.column, *compare, leaf.value.as_int64())) return core::QueryCondition{*range};
    }
    if (leaf.family == Family::Float) {
        if (auto range = float_range(leaf.column, *compare, leaf.value.as_float64())) {
            return core::QueryCondition{*range};
        }
    }
    // An order test on text ends here without a condition; satisfies still applies it to the
    // candidates that other leaves select.
    return std::nullopt;
}

// Between and the null tests are settled by the caller and do not get this far. Byte vectors
// compare lexicographically as unsigned bytes, so `ab` sorts before `abc` and valid UTF-8 sorts by
// code point.
template <class T>
bool compares(Leaf::Test test, const T& cell, const T& literal) {
    switch (test) {
        case Leaf::Test::Eq: return cell == literal;
        case Leaf::Test::Lt: return cell < literal;
        case Leaf::Test::LtEq: return cell <= literal;
        case Leaf::Test::Gt: return cell > literal;
        case Leaf::Test::GtEq: return cell >= literal;
        default: return false;
    }
}

// SQL's answer for one row: true only when the test is true (NULL is not).
// Nothing when the cell is of a kind the column's family does not expect.
std::optional<bool> satisfies(const Leaf& leaf, const core::Row& row) {
    const auto found = row.columns.find(leaf.column);
    // A column absent from the row counts as null, just as it does when the output values are
    // gathered.
    const bool null = found == row.columns.end() || found->second.kind() == ValueKind::Null;
    if (leaf.test == Leaf::Test::IsNull) return null;
    if (leaf.test == Leaf::Test::IsNotNull) return !null;
    if (null) return false;
    const Value& cell = found->second;
    switch (leaf.family) {
        case Family::Integer:
            // A cell of another kind gives nothing instead of false, so the whole statement goes
            // back to the ordinary road and no row is silently lost.
            if (cell.kind() != ValueKind::Int64) return std::nullopt;
            if (leaf.test == Leaf::Test::Between) {
                return cell.as_int64() >= leaf.value.as_int64() && cell.as_int64() <= leaf.high.as_int64();
            }
            return compares(leaf.test, cell.as_int64(), leaf.value.as_int64());
        case Family::Float:
            if (cell.kind() != ValueKind::Float64) return std::nullopt;
            if (std::isnan(cell.as_float64())) return false;
            return compares(leaf.test, cell.as_float64(), leaf.value.as_float64());
        case Family::Text:
            if (cell.kind() != ValueKind::Bytes || !strict_utf8(cell.as_bytes())) return std::nullopt;
            return compares(leaf.test, cell.as_bytes(), leaf.value.as_bytes());
    }
    return std::nullopt;
}

// The shape this read answers: a plain SELECT of plain columns or one "*"
// from one unaliased table with a WHERE clause, nothing else.
struct SimpleRead {
    std::string table;
    std::vector<std::string> columns;  // empty: "*"
    const sql::Expr* where = nullptr;
};

// Works by exclusion: each clause this path does not carry out has to be absent, so a clause added
// to the parser's tree needs a test here too, or it would be ignored.
std::optional<SimpleRead> simple_read(const sql::Statement& statement) {
    const auto* boxed = std::get_if<sql::Box<sql::Query>>(&statement.node);
    if (boxed == nullptr) return std::nullopt;
    const sql::Query& query = boxed->get();
    if (query.with || query.order_by_all || !query.order_by.empty() || query.limit || query.offset || query.fetch ||
        !query.locks.empty()) {
        return std::nullopt;
    }
    const auto* select = query.body->as<sql::Select>();
    if (select == nullptr || select->distinct != sql::DistinctKind::None || !select->distinct_on.empty() ||
        select->group_by_all || !select->group_by.empty() || select->having || !select->windows.empty() ||
        !select->selection || select->from.size() != 1 || !select->from.front().joins.empty()) {
        return std::nullopt;
    }
    const auto* table = select->from.front().relation.as<sql::TableRef>();
    if (table == nullptr || table->args || table->alias || table->name.parts.size() != 1) return std::nullopt;
    // `where` points into the statement's tree, so the result must not outlive that tree.
    SimpleRead out{.table = table->name.parts.front().value, .columns = {}, .where = &*select->selection};
    bool star = false;
    for (const sql::SelectItem& item : select->projection) {
        if (item.alias) return std::nullopt;
        if (item.expr.is<sql::Wildcard>()) {
            if (star) return std::nullopt;
            star = true;
            continue;
        }
        const auto* ident = item.expr.as<sql::Identifier>();
        if (ident == nullptr) return std::nullopt;
        out.columns.push_back(ident->value);
    }
    // Exactly one of the two forms may be present: a star beside named columns and a list with
    // neither are both refused.
    if (star == !out.columns.empty()) return std::nullopt;
    return out;
}

// A cheap look at the text before it is parsed: whatever it lets through
// is parsed and judged, so it only has to turn away texts that are surely
// not a simple read. Between FROM and WHERE a simple read names one table,
// so a comma, a parenthesis or a JOIN there is a join or a subquery.
bool worth_parsing(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const std::size_t where = lowered.find("where");
    // The search ignores quoting, so a string literal holding ` limit ` also turns a statement
    // away; that costs the shortcut, not the answer.
    if (where == std::string::npos || lowered.find(" limit ") != std::string::npos ||
        lowered.find(" offset ") != std::string::npos) {
        return false;
    }
    const std::size_t from = lowered.find(" from ");
    // When no ` from ` stands in front of the first `where`, for example because FROM is followed
    // by a line break, nothing can be judged here and the parsed tree decides.
    if (from == std::string::npos || from > where) return true;
    const std::string_view named = std::string_view(lowered).substr(from, where - from);
    return named.find_first_of(",(") == std::string_view::npos && named.find(" join ") == std::string_view::npos;
}

}  // namespace

// Gives an empty optional for each obstacle, such as an unknown name, no database or a failed
// open, so the caller has one way to fall back. The pin comes before the open because the table is
// opened at the pin's read point, and both travel in the result so that later reads stay on that
// snapshot.
std::optional<DirectTable> open_direct_table(SqlSession& session, const std::string& name,
                                             const core::CancellationScope* scope) {
    std::optional<core::TableHandle> handle;
    {
        std::lock_guard lock(session.tables_mu);
        const auto found = session.tables.find(name);
        if (found == session.tables.end()) return std::nullopt;
        // The handle is copied out so that the lock is released before the database is touched.
        handle = found->second;
    }
    std::shared_ptr<core::Database> database = session.source ? session.source->database() : nullptr;
    if (!database) return std::nullopt;
    auto pin = core::begin_snapshot(database->core());
    if (!pin) return std::nullopt;
    auto opened = open_table_at(database->core(), *handle, pin->read_point(), scope);
    if (!opened) return std::nullopt;
    const core::TableEngine& engine = opened->table();
    if (engine.counters().ttl || !core::probe_read_hook(engine)) return std::nullopt;
    return DirectTable{.database = std::move(database), .pin = std::move(*pin), .opened = std::move(*opened)};
}

// The checks run from cheap to costly: session state, text, tree, then the snapshot and the
// schema. The observer hears nothing until the candidates are known and within the limit, so a
// fallback before that point sends it no event from here.
QueryResult<std::optional<DirectRead>> direct_dispatch_select(SqlSession& session, const ParsedStatement& statement,
                                                              QueryControl& control) {
    using Answer = std::optional<DirectRead>;
    if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
    if (session_has_security(session)) return Answer{};
    {
        std::lock_guard lock(session.transaction_mu);
        if (session.transaction.open) return Answer{};
    }
    // The text screen runs first, so the tree is not asked for when the text already rules the
    // statement out.
    if (!worth_parsing(statement.text()) || statement.tree() == nullptr) return Answer{};
    auto read = simple_read(*statement.tree());
    if (!read) return Answer{};
    const core::CancellationScope* scope = &control.scope();
    // As written: the binder's first choice, so never another object.
    std::optional<DirectTable> direct = open_direct_table(session, read->table, scope);
    if (!direct) return Answer{};
    const std::shared_ptr<core::Database>& database = direct->database;
    core::SnapshotPin* pin = &direct->pin;
    const core::TableEngine& engine = direct->opened.table();
    const core::Schema& schema = engine.schema();

    std::vector<const core::ColumnDef*> columns;
    if (read->columns.empty()) {
        for (const core::ColumnDef& column : schema.columns) columns.push_back(&column);
    } else {
        for (const std::string& name : read->columns) {
            const core::ColumnDef* column = column_named(schema, name);
            if (column == nullptr) return Answer{};
            columns.push_back(column);
        }
    }
    std::vector<std::uint16_t> ids;
    for (const core::ColumnDef* column : columns) {
        if (!family_of(column->ty)) return Answer{};
        ids.push_back(column->id);
    }
    auto readable = core::readable_column_ids(*database, read->table, std::nullopt);
    if (!readable) return Answer{};
    for (std::uint16_t id : ids) {
        if (std::find(readable->begin(), readable->end(), id) == readable->end()) return Answer{};
    }

    auto leaves = leaves_of(*read->where, schema);
    if (!leaves) return Answer{};
    std::vector<core::QueryCondition> conditions;
    for (const Leaf& leaf : *leaves) {
        // A leaf without a condition is not lost, because its row test still runs on the
        // candidates. In `id = 7 AND b IS NULL` with `id` as an integer primary key, one condition
        // selects rows and both leaves test them.
        if (auto condition = condition_of(leaf, schema)) conditions.push_back(std::move(*condition));
    }
    // Without an index condition the read would be a scan of every row:
    // the ordinary road does that better.
    if (conditions.empty()) return Answer{};
    if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));

    // The index lookup and the row fetch both use this one read point, so the row ids and the
    // cells belong to the same snapshot.
    const core::SnapshotStamp at = pin->read_point();
    const std::shared_ptr<const core::ConditionResolver> resolver = core::table_condition_resolver();
    auto selected = core::resolve_conditions_cheapest_first(engine, *resolver, conditions, at, scope);
    if (!selected) return Answer{};
    std::vector<std::uint64_t> candidates = std::move(*selected).to_sorted_vec();
    const SqlLimits limits = current_sql_limits();
    // The limit is compared with the candidates, not with the kept rows, so a read may fall back
    // although its final answer would fit.
    if (candidates.size() > limits.max_rows) return Answer{};
    // A scan of one batch to the statement's observer, as on the planned road.
    session.observer.notify(kEventScanBatchStarts);
    auto rows = core::fetch_rows(engine, candidates, at, core::unix_nanos_now(), scope);
    if (!rows) return Answer{};

    std::vector<std::vector<Value>> values(columns.size());
    std::size_t seen = 0;
    for (const core::Row& row : *rows) {
        // A checkpoint at rows 256, 512 and so on lets a long filter stop early without paying for
        // the check on each row.
        if (++seen % 256 == 0) {
            if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
        }
        bool kept = true;
        for (const Leaf& leaf : *leaves) {
            auto answer = satisfies(leaf, row);
            // A cell that cannot be judged discards the values gathered so far, and no partial
            // batch leaves this function.
            if (!answer) return Answer{};
            if (!*answer) {
                kept = false;
                break;
            }
        }
        if (!kept) continue;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const auto cell = row.columns.find(columns[i]->id);
            const Value value = cell == row.columns.end() ? Value::null() : cell->second;
            // NaN reads as NULL through SQLite: left to that road.
            if (value.kind() == ValueKind::Float64 && std::isnan(value.as_float64())) return Answer{};
            // Each kept row appends one value to each column, nulls included, so the columns stay
            // equally long and the size of the first can serve as the row count.
            values[i].push_back(value);
        }
    }
    if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));

    std::vector<core::ColumnDef> fields;
    std::vector<arrow::ArrayRef> arrays;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        auto array = arrow::values_to_array(columns[i]->ty, values[i]);
        if (!array) return Answer{};
        arrays.push_back(std::move(*array));
        fields.push_back(*columns[i]);
    }
    const std::size_t row_count = values.empty() ? 0 : values.front().size();
    auto batch = arrow::RecordBatch::make(arrow::arrow_schema_for_columns(fields), std::move(arrays), row_count);
    if (!batch) {
        return fail(QueryError::arrow("direct dispatch batch build: " + to_string(batch.error())));
    }
    // The size is known only once the batch is built, so this limit comes last and an oversized
    // batch is thrown away.
    if (arrow::batch_arrow_bytes(*batch) > limits.max_arrow_bytes) return Answer{};
    // No fallback follows from here on, so the produced event, the noted read and the stage mark
    // stand only for statements answered on this path.
    session.observer.notify(kEventScanBatchProduced);
    note_plan_reads(session, {read->table});
    core::trace_mark_stage(kStageDirectDispatch);
    RecordBatches out;
    out.push_back(std::make_shared<const arrow::RecordBatch>(std::move(*batch)));
    return Answer{DirectRead{.batches = std::move(out), .table = read->table}};
}

}  // namespace rerazuder::query::providers
