// IR to SQLite text. Every reference is `r<id>`, every column `c<i>`;
// catalog relations are `temp."rz$t<serial>"`, hoisted copies
// `"rz$m<k>"`, CTEs `"rz$w<k>"`; every literal is a numbered parameter.
// Expressions are parenthesised so SQLite's precedence never matters, except
// that a left-deep chain of one operator prints flat: `(a OR b OR c)` is the
// tree SQLite builds from the nested text, and costs its parser no stack per
// term. SQLite's parser stack holds 100 entries (YYSTACKDEPTH's default in
// the linked library); the translator counts what each construct it prints
// leaves on that stack and refuses a text that would overflow it with the
// expression depth message, so the executor never refuses our text.

#include "query/src/translate/translator.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "query/src/binder/binder.h"
#include "query/src/binder/binder_internal.h"
#include "query/src/binder/function_lookup.h"
#include "query/src/binder/type_rules.h"
#include "query/src/functions/checked_arithmetic.h"
#include "query/src/functions/function_table.h"
#include "query/src/parser/parser.h"
#include "query/src/plan/printer.h"
#include "query/src/plan/walk.h"
#include "query/src/translate/function_spelling.h"

namespace rerazuder::query::translate {

using plan::integer_bits;
using plan::is_float;
using plan::is_integer;
using plan::is_numeric;
using plan::is_signed_integer;
using plan::is_unsigned_integer;

using plan::DataType;
using plan::Expr;
using plan::TypeCode;

namespace {

// The executor's parser stack, and what a statement holds on it besides the
// constructs counted below (the statement itself, the leaf being read, a
// column being read; one entry of margin).
constexpr std::size_t kParserStack = 100;
// expr() refuses once this base plus stack_ passes 100, so the constructs around an expression may
// hold at most 91 entries: 18 nested call arguments at 5 each give 9 + 90 = 99 and print, a 19th
// gives 104 and is refused.
constexpr std::size_t kParserStackBase = 9;

// Entries each construct leaves on the parser stack while one of its parts
// is read, measured on the linked SQLite (upper bounds over the printed
// forms; the depth tests check them against it).
namespace stack_cost {
constexpr std::size_t kWithMain = 2;        // WITH … SELECT x
constexpr std::size_t kWhere = 3;           // WHERE r.rz$ref = ? AND (…)
constexpr std::size_t kGroupBy = 5;
constexpr std::size_t kHaving = 3;
constexpr std::size_t kOrderBy = 7;         // ORDER BY k ASC NULLS LAST, …
constexpr std::size_t kJoinOn = 5;
constexpr std::size_t kNestedJoin = 4;      // a JOIN (b JOIN c)
constexpr std::size_t kValuesRow = 5;       // VALUES (…), (…)
constexpr std::size_t kCteBody = 7;
constexpr std::size_t kDerived = 6;         // FROM (q) AS r
constexpr std::size_t kCompoundRight = 2;
constexpr std::size_t kCompoundMember = 8;  // UNION SELECT * FROM (q)
constexpr std::size_t kEmulatedMember = 16; // numbered sides of INTERSECT/EXCEPT ALL
constexpr std::size_t kLeftOperand = 1;     // (x op …)
constexpr std::size_t kRightOperand = 4;    // (… op x), (… IS NOT x)
constexpr std::size_t kChainOperand = 3;    // (a op b op x)
constexpr std::size_t kNot = 2;             // (NOT x), (- x)
constexpr std::size_t kPostfix = 1;         // (x IS NULL), (x IN (…))
constexpr std::size_t kListItem = 6;        // (x IN (a, x))
constexpr std::size_t kBetween = 5;         // (x BETWEEN a AND x)
constexpr std::size_t kCase = 6;            // CASE … WHEN … THEN x
constexpr std::size_t kArgument = 5;        // f(a, x)
constexpr std::size_t kFilter = 8;          // agg(x) FILTER (WHERE x)
constexpr std::size_t kWindow = 14;         // OVER (PARTITION BY … ORDER BY x …)
constexpr std::size_t kScalarSubquery = 11; // (SELECT rz$single(?, c0) FROM (q))
constexpr std::size_t kExists = 8;          // (NOT EXISTS (q)), (x IN (q))
}  // namespace stack_cost

// Prints one bound query and is used once, since run() moves out_ away. Text is built from the
// inside out while the bindings and scans grow beside it, so the order in which parts are printed
// fixes their numbers. An error from a part is handed straight up and ends the translation.
class Translator {
public:
    explicit Translator(const plan::BoundQuery& bound) : bound_(bound) {}

    QueryResult<Translation> run() {
        const plan::Query& q = bound_.query;
        // User CTEs first get their names, so references print before bodies do.
        for (std::size_t i = 0; i < q.ctes.size(); ++i) {
            out_.demangling.emplace_back(fmt::format("rz$w{}", i), q.ctes[i].name);
        }
        std::vector<std::string> user_ctes;
        for (std::size_t i = 0; i < q.ctes.size(); ++i) {
            auto body = within(stack_cost::kCteBody, [&] { return query(*q.ctes[i].query); });
            if (!body) return tl::unexpected(body.error());
            user_ctes.push_back(fmt::format("\"rz$w{}\" AS ({})", i, *body));
        }
        // The CTE bodies were charged kCteBody while they printed, so only what the main query
        // reaches counts towards the WITH check below.
        peak_ = 0;
        auto main = query(q);
        if (!main) return tl::unexpected(main.error());
        std::string text;
        // hoisted_ is complete only now, since scans in the CTE bodies and in the main query both
        // add to it. The copies are listed before the user CTEs that may read them.
        std::vector<std::string> all = hoisted_;
        all.insert(all.end(), user_ctes.begin(), user_ctes.end());
        // Whether a WITH is needed is known only here, so its cost is added to the peak
        // afterwards. A peak of 90 passed in expr() as 9 + 90 = 99, but with a WITH in front it
        // makes 101 and is refused.
        if (!all.empty() && kParserStackBase + peak_ + stack_cost::kWithMain > kParserStack) {
            return binder::limit_exceeded("the expression depth", binder::kMaxExpressionDepth);
        }
        if (!all.empty()) {
            text = "WITH ";
            for (std::size_t i = 0; i < all.size(); ++i) {
                if (i) text += ", ";
                text += all[i];
            }
            text += " ";
        }
        text += *main;
        out_.sql = std::move(text);
        out_.output = q.output;
        out_.volatility = bound_.volatility;
        std::sort(out_.demangling.begin(), out_.demangling.end());
        out_.demangling.erase(std::unique(out_.demangling.begin(), out_.demangling.end()), out_.demangling.end());
        // ref_source() adds one serial per reference, so a relation joined to itself is listed
        // twice until here. std::unique drops only neighbours, hence the sort first.
        std::sort(out_.serials.begin(), out_.serials.end());
        out_.serials.erase(std::unique(out_.serials.begin(), out_.serials.end()), out_.serials.end());
        return std::move(out_);
    }

private:
    // The number is the list's size after the append, so ?N is bindings[N-1]. Numbers follow the
    // order of calls, not the order in the text, and nothing is shared: the same literal used
    // twice gets two parameters.
    std::string param(plan::Value value, DataType type) {
        out_.bindings.push_back(Binding{Binding::Kind::Value, std::move(value), type, 0});
        return fmt::format("?{}", out_.bindings.size());
    }

    std::string scan_param(std::uint32_t scan) {
        out_.bindings.push_back(Binding{Binding::Kind::ScanRef, {}, DataType::int64(), scan});
        return fmt::format("?{}", out_.bindings.size());
    }

    // The leading constant of one of our calls: argument type codes.
    std::string type_constant(const std::vector<const Expr*>& args) {
        return param(plan::Value{plan::Blob{encode_argument_types(args)}}, DataType::binary());
    }

    // `printed` holds the finished argument texts, `args` the expressions whose types the leading
    // constant encodes. They may differ in length: CAST's specification is printed but not typed.
    // The constant is bound last and printed first, so a call over two literals reads f(?3, ?1,
    // ?2).
    std::string internal_call(std::string_view name, const std::vector<const Expr*>& args,
                              std::vector<std::string> printed) {
        if (const auto* row = functions::find_internal(name)) {
            out_.demangling.emplace_back(std::string(name), std::string(row->name));
        }
        std::string text = fmt::format("{}({}", name, type_constant(args));
        for (const auto& p : printed) text += ", " + p;
        return text + ")";
    }

    // `row_cap`: at most that many rows, whatever the query's own LIMIT.
    QueryResult<std::string> query(const plan::Query& q, std::optional<std::int64_t> row_cap = std::nullopt) {
        auto body = this->body(q.body, true);
        if (!body) return body;
        std::string text = *body;
        if (!q.order_by.empty()) {
            auto keys = within(stack_cost::kOrderBy, [&] { return query_sort_keys(q); });
            if (!keys) return keys;
            text += " ORDER BY " + *keys;
        }
        std::optional<std::int64_t> limit = q.limit;
        if (row_cap) limit = limit ? std::min(*limit, *row_cap) : *row_cap;
        if (limit || q.offset) {
            // SQLite takes OFFSET only after a LIMIT, so an offset alone prints with limit -1,
            // which SQLite reads as no limit.
            text += " LIMIT " + param(plan::Value{limit.value_or(-1)}, DataType::int64());
            if (q.offset) text += " OFFSET " + param(plan::Value{*q.offset}, DataType::int64());
        }
        return text;
    }

    // A body as a compound member (`simple`: a SELECT or VALUES SQLite
    // accepts inside a compound) or wrapped as a derived table.
    QueryResult<std::string> member(const plan::QueryBody& b, bool left) {
        // SQLite reads compounds from left to right with equal rank and allows no parentheses
        // around a member. A set operation on the left therefore prints flat, while one on the
        // right is wrapped to keep its grouping: a UNION (b EXCEPT c) becomes a UNION SELECT *
        // FROM (b EXCEPT c).
        bool simple = std::holds_alternative<plan::Select>(b.node) || std::holds_alternative<plan::ValuesBody>(b.node);
        if (left) {
            if (const auto* set = std::get_if<plan::SetOperation>(&b.node); set && !needs_emulation(*set)) {
                simple = true;
            }
        }
        auto text = within(simple ? (left ? 0 : stack_cost::kCompoundRight) : stack_cost::kCompoundMember,
                           [&] { return body(b, false); });
        if (!text) return text;
        if (simple) return text;
        return fmt::format("SELECT * FROM ({})", *text);
    }

    // SQLite has ALL only for UNION, so INTERSECT ALL and EXCEPT ALL need the numbered form in
    // body().
    static bool needs_emulation(const plan::SetOperation& s) { return s.all && s.op != plan::SetOp::Union; }

    std::string columns_list(std::size_t n, const char* prefix = "") {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) {
            if (i) out += ", ";
            out += fmt::format("{}c{}", prefix, i);
        }
        return out;
    }

    // The number of result columns. A set operation is measured by its left side, as both sides
    // have equally many, and VALUES by its first row, so it must have one.
    std::size_t width(const plan::QueryBody& b) {
        if (const auto* s = std::get_if<plan::Select>(&b.node)) return s->columns.size();
        if (const auto* s = std::get_if<plan::SetOperation>(&b.node)) return width(*s->left);
        if (const auto* v = std::get_if<plan::ValuesBody>(&b.node)) return v->rows[0].size();
        return std::get<plan::Box<plan::Query>>(b.node)->output.size();
    }

    QueryResult<std::string> body(const plan::QueryBody& b, bool top) {
        (void)top;
        if (const auto* s = std::get_if<plan::Select>(&b.node)) return select(*s);
        if (const auto* v = std::get_if<plan::ValuesBody>(&b.node)) {
            std::string rows;
            for (const auto& row : v->rows) {
                if (!rows.empty()) rows += ", ";
                std::string r;
                for (const auto& e : row) {
                    auto x = part(stack_cost::kValuesRow, e);
                    if (!x) return x;
                    if (!r.empty()) r += ", ";
                    r += *x;
                }
                rows += "(" + r + ")";
            }
            // SQLite names the columns of VALUES column1, column2 and so on. They are renamed to
            // c0, c1, because the rest of the text refers to result columns by their position from
            // zero.
            std::string cols;
            for (std::size_t i = 0; i < v->rows[0].size(); ++i) {
                if (i) cols += ", ";
                cols += fmt::format("column{} AS c{}", i + 1, i);
            }
            return fmt::format("SELECT {} FROM (VALUES {})", cols, rows);
        }
        // A nested query can carry its own ORDER BY and LIMIT, which SQLite accepts only within a
        // subquery's parentheses, so it is wrapped.
        if (const auto* nested = std::get_if<plan::Box<plan::Query>>(&b.node)) {
            auto q = within(stack_cost::kDerived, [&] { return query(**nested); });
            if (!q) return q;
            return fmt::format("SELECT * FROM ({})", *q);
        }
        const auto& set = std::get<plan::SetOperation>(b.node);
        const char* op = set.op == plan::SetOp::Union ? "UNION" : set.op == plan::SetOp::Intersect ? "INTERSECT" : "EXCEPT";
        if (needs_emulation(set)) {
            // Each side numbered within its groups of equal rows; the distinct
            // operation over (row, number) keeps multiplicities.
            std::size_t n = width(*set.left);
            // Three equal rows x on the left number as (x,1), (x,2), (x,3) and one on the right as
            // (x,1): EXCEPT leaves two rows and INTERSECT one, as the ALL forms require. PARTITION
            // BY puts NULLs in one group, just as the set operations treat them as equal.
            std::string cols = columns_list(n);
            auto left = within(stack_cost::kEmulatedMember, [&] { return body(*set.left, false); });
            if (!left) return left;
            auto right = within(stack_cost::kEmulatedMember, [&] { return body(*set.right, false); });
            if (!right) return right;
            auto numbered = [&](const std::string& side) {
                return fmt::format("SELECT {0}, row_number() OVER (PARTITION BY {0}) AS \"rz$n\" FROM ({1})", cols,
                                   side);
            };
            return fmt::format("SELECT {} FROM ({} {} {})", cols, numbered(*left), op, numbered(*right));
        }
        auto left = member(*set.left, true);
        if (!left) return left;
        auto right = member(*set.right, false);
        if (!right) return right;
        return fmt::format("{} {}{} {}", *left, op, set.all ? " ALL" : "", *right);
    }

    // Returns the FROM text of one reference. A catalog scan that is not hoisted also appends to
    // `scan_conditions` the condition that ties it to this reference, which select() puts in its
    // WHERE. CTEs and derived tables leave in the switch and get no ScanSpec.
    QueryResult<std::string> ref_source(const plan::RelationRef& ref, std::vector<std::string>& scan_conditions) {
        out_.demangling.emplace_back(fmt::format("r{}", ref.id), ref.label);
        for (std::size_t c = 0; c < ref.columns.size(); ++c) {
            out_.demangling.emplace_back(fmt::format("r{}.c{}", ref.id, c),
                                         fmt::format("{}.{}", ref.label, ref.columns[c].name));
        }
        switch (ref.source) {
            case plan::RefSource::Cte:
                return fmt::format("\"rz$w{}\" AS r{}", ref.cte, ref.id);
            case plan::RefSource::Derived: {
                auto q = within(stack_cost::kDerived, [&] { return query(**ref.derived); });
                if (!q) return q;
                return fmt::format("({}) AS r{}", *q, ref.id);
            }
            case plan::RefSource::Catalog:
                break;
        }
        // Taken before the append, so it is the index of the spec pushed next. Each reference gets
        // its own spec, even when two read the same relation, because their projections and pushed
        // conjuncts may differ.
        auto scan = static_cast<std::uint32_t>(out_.scans.size());
        out_.scans.push_back(ScanSpec{ref.relation, ref.serial, ref.id, ref.projection, ref.pushed});
        std::string table;
        if (const std::string_view module = ref.relation->eponymous_module(); !module.empty()) {
            // A table function: its module's own table, nothing of the database read.
            out_.demangling.emplace_back(std::string(module), ref.relation->name());
            table = fmt::format("\"{}\"", module);
        } else {
            out_.serials.push_back(ref.serial);
            out_.demangling.emplace_back(fmt::format("rz$t{}", ref.serial), ref.relation->name());
            bool listed = false;
            for (const auto& r : out_.read_set) listed = listed || r.serial == ref.serial;
            if (!listed) out_.read_set.push_back(ReadEntry{ref.relation->name(), ref.serial, ref.relation->kind()});
            table = fmt::format("temp.\"rz$t{}\"", ref.serial);
        }
        if (!ref.hoisted) {
            // The reference bound to the hidden rz$ref column says which ScanSpec this scan
            // serves, so two scans of one relation can be told apart.
            scan_conditions.push_back(fmt::format("r{}.rz$ref = {}", ref.id, scan_param(scan)));
            return fmt::format("{} AS r{}", table, ref.id);
        }
        // A hoisted scan becomes a CTE with its rz$ref condition inside, so nothing of it reaches
        // the select's WHERE, where it would drop the NULL-extended rows of an outer join. The
        // copy keeps the relation's own column numbers: a projection of 0 and 3 gives c0 and c3,
        // so r<id>.c3 prints the same, hoisted or not.
        std::string cols;
        for (auto c : ref.projection) {
            if (!cols.empty()) cols += ", ";
            cols += fmt::format("c{}", c);
        }
        // Only rows are asked for, but a SELECT needs at least one column.
        if (cols.empty()) cols = "rz$ref";
        std::size_t k = hoisted_.size();
        hoisted_.push_back(fmt::format("\"rz$m{}\" AS MATERIALIZED (SELECT {} FROM {} WHERE rz$ref = {})", k, cols,
                                       table, scan_param(scan)));
        out_.demangling.emplace_back(fmt::format("rz$m{}", k), ref.label);
        return fmt::format("\"rz$m{}\" AS r{}", k, ref.id);
    }

    // Joins nested on the left print flat, which is how SQLite groups them. Leaves are visited
    // from left to right, and a leaf holds a position in s.refs, not a reference id.
    QueryResult<std::string> from(const plan::FromItem& item, const plan::Select& s,
                                  std::vector<std::string>& scan_conditions) {
        if (const auto* leaf = std::get_if<std::uint32_t>(&item.node)) {
            return ref_source(s.refs[*leaf], scan_conditions);
        }
        const auto& join = std::get<plan::JoinNode>(item.node);
        auto left = from(*join.left, s, scan_conditions);
        if (!left) return left;
        // Without the parentheses a JOIN (b JOIN c) would be read as (a JOIN b) JOIN c, which can
        // give other rows once outer joins are involved.
        const bool nested_right = std::holds_alternative<plan::JoinNode>(join.right->node);
        auto right = within(nested_right ? stack_cost::kNestedJoin : 0,
                            [&] { return from(*join.right, s, scan_conditions); });
        if (!right) return right;
        std::string r = nested_right ? "(" + *right + ")" : *right;
        const char* kw = "JOIN";
        switch (join.kind) {
            case plan::JoinKind::Inner: kw = "JOIN"; break;
            case plan::JoinKind::Left: kw = "LEFT JOIN"; break;
            case plan::JoinKind::Right: kw = "RIGHT JOIN"; break;
            case plan::JoinKind::Full: kw = "FULL JOIN"; break;
            // Never SQLite's CROSS JOIN: it fixes the join order to the text's,
            // and a FROM list whose neighbours share no condition then reads
            // their whole product.
            case plan::JoinKind::Cross: kw = "JOIN"; break;
        }
        std::string text = fmt::format("{} {} {}", *left, kw, r);
        if (join.kind != plan::JoinKind::Cross) {
            if (join.on) {
                auto on = part(stack_cost::kJoinOn, *join.on);
                if (!on) return on;
                text += " ON " + *on;
            } else {
                text += " ON TRUE";
            }
        }
        return text;
    }

    QueryResult<std::string> select(const plan::Select& s) {
        std::string text = s.distinct ? "SELECT DISTINCT " : "SELECT ";
        // FROM first: it assigns scan parameters, and the text keeps parameter
        // numbers increasing in no particular order, which SQLite allows.
        std::vector<std::string> scan_conditions;
        std::string from_text;
        if (s.from) {
            auto f = from(*s.from, s, scan_conditions);
            if (!f) return f;
            from_text = *f;
        }
        for (std::size_t i = 0; i < s.columns.size(); ++i) {
            // No extra cost is charged, because kParserStackBase already allows for a column being
            // read. The alias c<i> is the name that OutputRefs, enclosing queries and
            // columns_list() rely on.
            auto e = expr(s.columns[i].expr);
            if (!e) return e;
            if (i) text += ", ";
            text += fmt::format("{} AS c{}", *e, i);
        }
        if (s.from) text += " FROM " + from_text;
        // The scan conditions and the user's condition are joined by AND. This works because
        // operators such as OR print with their own parentheses, so the user's condition stays one
        // operand.
        std::vector<std::string> where = scan_conditions;
        if (s.where) {
            auto w = part(stack_cost::kWhere, *s.where);
            if (!w) return w;
            where.push_back(*w);
        }
        for (std::size_t i = 0; i < where.size(); ++i) text += (i ? " AND " : " WHERE ") + where[i];
        if (!s.group_by.empty()) {
            text += " GROUP BY ";
            for (std::size_t i = 0; i < s.group_by.size(); ++i) {
                auto g = part(stack_cost::kGroupBy, s.group_by[i]);
                if (!g) return g;
                if (i) text += ", ";
                text += *g;
            }
        }
        if (s.having) {
            auto h = part(stack_cost::kHaving, *s.having);
            if (!h) return h;
            text += " HAVING " + *h;
        }
        return text;
    }

    // A query's own ORDER BY, in terms SQLite hands a vtab scan (which may
    // then give its rows in that order): a key whose NULLs go where SQLite
    // puts them anyway (first ascending, last descending) drops its NULLS
    // clause, and a key on a scanned column whose NULLs go the other way
    // sorts first by the column's NULL flag. Either way the order is the one
    // the NULLS clause gives.
    QueryResult<std::string> query_sort_keys(const plan::Query& q) {
        std::string text;
        for (const auto& k : q.order_by) {
            auto e = expr(k.expr);
            if (!e) return e;
            if (!text.empty()) text += ", ";
            const char* direction = k.descending ? "DESC" : "ASC";
            // True for ASC NULLS LAST and DESC NULLS FIRST, the two cases against SQLite's
            // default. The flag is 1 for NULL and sorts in the key's own direction: ASC puts 0
            // before 1, so NULLs come last, and DESC puts 1 first. ASC NULLS LAST on column 2 of
            // r0 prints as r0.rz$n2 ASC, r0.c2 ASC.
            if (k.nulls_first == k.descending) {
                if (const auto flag = null_flag(q, k.expr)) {
                    text += fmt::format("{} {}, ", *flag, direction);
                } else {
                    text += fmt::format("{} {} NULLS {}", *e, direction, k.nulls_first ? "FIRST" : "LAST");
                    continue;
                }
            }
            text += fmt::format("{} {}", *e, direction);
        }
        return text;
    }

    // The NULL flag column of the scanned relation column `key` reads (by
    // itself or as a result column of the query's own SELECT), when the
    // relation's vtab has one.
    static std::optional<std::string> null_flag(const plan::Query& q, const Expr& key) {
        const auto* select = std::get_if<plan::Select>(&q.body.node);
        if (select == nullptr) return std::nullopt;
        const plan::ColumnRef* column = key.as<plan::ColumnRef>();
        // A key on result column i is followed to the expression behind it, which counts only if
        // it is a bare column; for c0 + 1 `column` becomes null and the key keeps its NULLS
        // clause.
        if (const auto* output = key.as<plan::OutputRef>(); output != nullptr && output->index < select->columns.size()) {
            column = select->columns[output->index].expr.as<plan::ColumnRef>();
        }
        if (column == nullptr) return std::nullopt;
        for (const plan::RelationRef& ref : select->refs) {
            if (ref.id != column->ref) continue;
            // Only a direct vtab scan has flag columns: derived tables and CTEs expose just their
            // c<i>, and a hoisted copy holds only the projected columns.
            if (ref.source != plan::RefSource::Catalog || ref.hoisted || ref.relation == nullptr ||
                !has_null_flags(ref.relation->schema().size())) {
                return std::nullopt;
            }
            return fmt::format("r{}.{}", ref.id, null_flag_column(column->column));
        }
        return std::nullopt;
    }

    QueryResult<std::string> sort_keys(const std::vector<plan::SortKey>& keys) {
        std::string text;
        for (const auto& k : keys) {
            auto e = expr(k.expr);
            if (!e) return e;
            if (!text.empty()) text += ", ";
            text += fmt::format("{} {} NULLS {}", *e, k.descending ? "DESC" : "ASC", k.nulls_first ? "FIRST" : "LAST");
        }
        return text;
    }

    // Prints what goes between the parentheses of OVER, in the order SQLite's grammar fixes:
    // partition, order, frame. A window with none of them gives empty text, hence OVER ().
    QueryResult<std::string> window(const plan::Window& w) {
        std::string text;
        if (!w.partition_by.empty()) {
            text += "PARTITION BY ";
            for (std::size_t i = 0; i < w.partition_by.size(); ++i) {
                auto e = expr(w.partition_by[i]);
                if (!e) return e;
                if (i) text += ", ";
                text += *e;
            }
        }
        if (!w.order_by.empty()) {
            auto keys = sort_keys(w.order_by);
            if (!keys) return keys;
            if (!text.empty()) text += " ";
            text += "ORDER BY " + *keys;
        }
        if (w.frame) {
            const char* units = w.frame->units == plan::FrameUnits::Rows    ? "ROWS"
                                : w.frame->units == plan::FrameUnits::Range ? "RANGE"
                                                                            : "GROUPS";
            // Offsets are bound as parameters like other constants. For PRECEDING and FOLLOWING
            // the offset must be set, as it is read directly.
            auto bound = [&](const plan::FrameBound& b) -> std::string {
                switch (b.kind) {
                    case plan::FrameBoundKind::UnboundedPreceding: return "UNBOUNDED PRECEDING";
                    case plan::FrameBoundKind::UnboundedFollowing: return "UNBOUNDED FOLLOWING";
                    case plan::FrameBoundKind::CurrentRow: return "CURRENT ROW";
                    case plan::FrameBoundKind::Preceding:
                        return param(plan::Value{*b.offset}, DataType::int64()) + " PRECEDING";
                    case plan::FrameBoundKind::Following:
                        return param(plan::Value{*b.offset}, DataType::int64()) + " FOLLOWING";
                }
                return "CURRENT ROW";
            };
            if (!text.empty()) text += " ";
            if (w.frame->end) {
                // C++ does not fix which argument is evaluated first, so the start offset may get
                // the higher parameter number; each placeholder still names its own binding.
                text += fmt::format("{} BETWEEN {} AND {}", units, bound(w.frame->start), bound(*w.frame->end));
            } else {
                text += fmt::format("{} {}", units, bound(w.frame->start));
            }
        }
        return text;
    }

    // Statements run on 2 MiB threads: a left-deep operator chain is printed
    // by a loop, and each operator's text is made outside the recursive walk.
    QueryResult<std::string> expr(const Expr& e) {
        // Both limits are tested at each call: depth_ counts how deep the expressions nest, stack_
        // what the constructs around them hold on SQLite's parser stack. Either refusal gives the
        // same message.
        if (++depth_ > binder::kMaxExpressionDepth || kParserStackBase + stack_ > kParserStack) {
            return binder::limit_exceeded("the expression depth", binder::kMaxExpressionDepth);
        }
        peak_ = std::max(peak_, stack_);
        // A Binary goes to the loop in binary_chain(), so a long chain of ANDs does not recurse
        // once per operator. expr_inner() has no branch for Binary and must not be given one.
        auto text = e.as<plan::Binary>() ? binary_chain(e) : expr_inner(e);
        --depth_;
        return text;
    }

    // `e` read as a part of a construct that holds `cost` parser stack entries.
    QueryResult<std::string> part(std::size_t cost, const Expr& e) {
        // The cost stays on stack_ while `e` prints and is taken off after, also when printing
        // fails. Nested constructs therefore add up: a call argument inside NOT is read at 2 + 5 =
        // 7.
        stack_ += cost;
        auto text = expr(e);
        stack_ -= cost;
        return text;
    }

    // The same accounting for a part that is not a single expression, such as a whole query or a
    // list. `print` runs before this returns, so its lambda may capture locals by reference.
    template <class Print>
    QueryResult<std::string> within(std::size_t cost, Print&& print) {
        stack_ += cost;
        auto text = print();
        stack_ -= cost;
        return text;
    }

    // How one operator of a chain prints: as infix text, as one of our
    // checked calls, or parenthesised on its own (comparisons: SQLite ranks
    // them unlike our binder, so they never print flat).
    enum class ChainForm : std::uint8_t { Infix, Call, Alone };

    static ChainForm chain_form(const Expr& e) {
        using plan::BinaryOp;
        switch (e.as<plan::Binary>()->op) {
            case BinaryOp::Add:
            case BinaryOp::Subtract:
            // Integers go through our calls because SQLite's own operators turn to REAL when a
            // result leaves 64 bits and know nothing of narrower types. Other types use SQLite's
            // operators.
            case BinaryOp::Multiply: return e.type.is_integer() ? ChainForm::Call : ChainForm::Infix;
            case BinaryOp::Divide:
            case BinaryOp::Modulo: return ChainForm::Call;
            case BinaryOp::Concat:
            case BinaryOp::And:
            case BinaryOp::Or: return ChainForm::Infix;
            default: return ChainForm::Alone;
        }
    }

    // Spine nodes top..bottom (top nearer the chain's root) printed as one:
    // `(a op b op c)`, which SQLite reads as the left-deep tree it is, or
    // one call folding its operands from the left as nested calls would,
    // cut into calls of at most kMaxCallArguments operands.
    struct ChainRun {
        // Indexes into the spine, where 0 is the chain's root and larger numbers lie deeper, so
        // top <= bottom.
        std::size_t top = 0;
        std::size_t bottom = 0;
        ChainForm form = ChainForm::Alone;
        std::size_t calls = 1;

        // One more operand than operators: nodes 0 to 2 are three operators over four operands.
        std::size_t operands() const { return bottom - top + 2; }
        std::size_t first_cost() const {
            return form == ChainForm::Call ? stack_cost::kArgument * calls : stack_cost::kLeftOperand;
        }
        // Operand p is counted from the left. The innermost call takes `first` operands and each
        // outer one first - 1 more, as its first argument is the call inside it. If the limit were
        // 4, operands 0 to 3 would lie in call 0, 4 to 6 in call 1 and 7 to 9 in call 2; with 3
        // calls, operand 5 is under two of them and costs 10.
        std::size_t operand_cost(std::size_t p) const {
            if (form == ChainForm::Call) {
                const std::size_t first = binder::kMaxCallArguments;
                const std::size_t call = p < first ? 0 : 1 + (p - first) / (first - 1);
                return stack_cost::kArgument * (calls - call);
            }
            if (p == 0) return stack_cost::kLeftOperand;
            return form == ChainForm::Infix ? stack_cost::kChainOperand : stack_cost::kRightOperand;
        }
    };

    // The runs of a spine, bottom run first. A call run goes on while each
    // inner result's type is the one the fold carries, so every step of the
    // fold checks overflow at the width the nested call would.
    static std::vector<ChainRun> chain_runs(const std::vector<const Expr*>& spine) {
        std::vector<ChainRun> runs;
        // Starts at the deepest node, which is evaluated first, and works up to the root. Each
        // turn takes the longest run it can from node i, so the runs cover the spine without gaps
        // or overlap.
        std::size_t i = spine.size() - 1;
        for (;;) {
            ChainRun run{i, i, chain_form(*spine[i]), 1};
            const auto* b = spine[i]->as<plan::Binary>();
            functions::TypeCode carried = functions::arithmetic_result(b->left->type.code(), b->right->type.code());
            while (run.top > 0 && run.form != ChainForm::Alone) {
                const Expr& upper = *spine[run.top - 1];
                const auto* ub = upper.as<plan::Binary>();
                // Only the same operator continues a run: a - b + c gives one run for the
                // subtraction and another for the addition.
                if (ub->op != b->op || chain_form(upper) != run.form) break;
                // `carried` is the type the fold has reached at spine[run.top]. Where the plan
                // gave that node another type, the run ends, and its result goes into the next run
                // as an operand with the node's own type.
                if (run.form == ChainForm::Call && carried != spine[run.top]->type.code()) break;
                --run.top;
                carried = functions::arithmetic_result(carried, ub->right->type.code());
            }
            if (run.form == ChainForm::Call && run.operands() > binder::kMaxCallArguments) {
                // Rounds up the calls needed beyond the first, each taking `more` new operands.
                // With a limit of 4, ten operands need 1 + (10 - 4 + 3 - 1) / 3 = 3 calls.
                // operand_cost() and run_text() must cut the operands the same way.
                const std::size_t more = binder::kMaxCallArguments - 1;
                run.calls = 1 + (run.operands() - binder::kMaxCallArguments + more - 1) / more;
            }
            runs.push_back(run);
            if (run.top == 0) return runs;
            i = run.top - 1;
        }
    }

    QueryResult<std::string> binary_chain(const Expr& top) {
        std::vector<const Expr*> spine{&top};
        // Collects the chain down the left operands; `next` serves only as the loop's test. A
        // right operand that is itself a chain comes back through expr().
        while (const auto* next = spine.back()->as<plan::Binary>()->left->as<plan::Binary>()) {
            (void)next;
            spine.push_back(&*spine.back()->as<plan::Binary>()->left);
        }
        const std::size_t base = depth_;
        // expr() has already counted the root in depth_, so the deepest spine node is at base - 1
        // + size: from base 1, three operators reach depth 3. This test stands for the ones that
        // expr() would make if it were called for each spine node.
        if (base - 1 + spine.size() > binder::kMaxExpressionDepth) {
            return binder::limit_exceeded("the expression depth", binder::kMaxExpressionDepth);
        }
        const std::vector<ChainRun> runs = chain_runs(spine);
        // What the runs above hold on the parser stack while a run is read:
        // each run's text is the first operand of the run above it.
        std::vector<std::size_t> outer(runs.size(), 0);
        // Works from the outermost run inwards; the last run has nothing around it and keeps 0.
        // For a + b < c on integers the addition is run 0 and the comparison run 1, so outer[0] is
        // 1, the cost of a left operand.
        for (std::size_t r = runs.size() - 1; r-- > 0;) outer[r] = outer[r + 1] + runs[r + 1].first_cost();
        const std::size_t stack_base = stack_;
        // The code below sets depth_ and stack_ outright instead of counting up and down, so each
        // way out must pass through here to put the caller's values back.
        auto restore = [&](QueryResult<std::string> text) {
            depth_ = base;
            stack_ = stack_base;
            return text;
        };

        // Puts the counter where a recursive walk would have it at the deepest node; expr() then
        // adds one for the operand itself.
        depth_ = base + spine.size() - 1;
        stack_ = stack_base + outer[0] + runs[0].first_cost();
        QueryResult<std::string> acc = expr(*spine.back()->as<plan::Binary>()->left);
        if (!acc) return restore(std::move(acc));
        for (std::size_t r = 0; r < runs.size(); ++r) {
            const ChainRun& run = runs[r];
            std::vector<std::string> printed{std::move(*acc)};
            // Goes from the bottom node up to and including top, so operands print in reading
            // order. printed.size() is then the position of the operand about to be printed, which
            // is what operand_cost() takes.
            for (std::size_t j = run.bottom + 1; j-- > run.top;) {
                depth_ = base + j;
                stack_ = stack_base + outer[r] + run.operand_cost(printed.size());
                auto right = expr(*spine[j]->as<plan::Binary>()->right);
                if (!right) return restore(std::move(right));
                printed.push_back(std::move(*right));
            }
            acc = run_text(run, spine, std::move(printed));
        }
        return restore(std::move(acc));
    }

    // Kept out of line so that these strings and vectors take no room in binary_chain()'s frame,
    // which stays on the thread's stack while operands recurse. `printed` has one text per
    // operand, leftmost first.
    [[gnu::noinline]] std::string run_text(const ChainRun& run, const std::vector<const Expr*>& spine,
                                           std::vector<std::string> printed) {
        using plan::BinaryOp;
        const auto* b = spine[run.bottom]->as<plan::Binary>();
        // One pair of parentheses surrounds the whole run, as in (a OR b OR c). A run of form
        // Alone has just two operands, so comparisons print as (a < b).
        if (run.form != ChainForm::Call) {
            const std::string op = fmt::format(" {} ", infix_spelling(b->op));
            std::string text = "(" + printed[0];
            for (std::size_t p = 1; p < printed.size(); ++p) text += op + printed[p];
            return text + ")";
        }
        std::string_view name = binder::internal::kModulo;
        switch (b->op) {
            case BinaryOp::Add: name = binder::internal::kAdd; break;
            case BinaryOp::Subtract: name = binder::internal::kSubtract; break;
            case BinaryOp::Multiply: name = binder::internal::kMultiply; break;
            case BinaryOp::Divide: name = binder::internal::kDivide; break;
            default: break;
        }
        // Operand p > 0 is the right operand of spine node bottom + 1 - p.
        auto operand = [&](std::size_t p) -> const Expr* {
            return p == 0 ? &*b->left : &*spine[run.bottom + 1 - p]->as<plan::Binary>()->right;
        };
        std::vector<const Expr*> args{operand(0)};
        std::vector<std::string> texts{std::move(printed[0])};
        std::size_t p = 1;
        std::string text;
        for (;;) {
            while (args.size() < binder::kMaxCallArguments && p < printed.size()) {
                args.push_back(operand(p));
                texts.push_back(std::move(printed[p]));
                ++p;
            }
            // With a limit of 4, a + b + c + d + e becomes f(k2, f(k1, a, b, c, d), e), where k1
            // and k2 are the type constants, which do not count towards the limit. The cut matches
            // ChainRun::calls, by which the stack was charged.
            text = internal_call(name, args, std::move(texts));
            if (p == printed.size()) return text;
            // The call so far is the next one's first operand, typed as the
            // spine node it ends at.
            args = {spine[run.bottom + 2 - p]};
            texts = {std::move(text)};
        }
    }

    static const char* infix_spelling(plan::BinaryOp op) {
        using plan::BinaryOp;
        switch (op) {
            case BinaryOp::Add: return "+";
            case BinaryOp::Subtract: return "-";
            case BinaryOp::Multiply: return "*";
            case BinaryOp::Divide: return "/";
            case BinaryOp::Modulo: return "%";
            case BinaryOp::Concat: return "||";
            case BinaryOp::Eq: return "=";
            case BinaryOp::NotEq: return "<>";
            case BinaryOp::Lt: return "<";
            case BinaryOp::LtEq: return "<=";
            case BinaryOp::Gt: return ">";
            case BinaryOp::GtEq: return ">=";
            case BinaryOp::IsDistinctFrom: return "IS NOT";
            case BinaryOp::IsNotDistinctFrom: return "IS";
            case BinaryOp::And: return "AND";
            case BinaryOp::Or: return "OR";
        }
        return "?";
    }

    // Gives commas without parentheses; the caller charges the stack cost once for the whole list.
    // An empty list gives empty text, and SQLite accepts the resulting IN ().
    QueryResult<std::string> list(const std::vector<Expr>& es) {
        std::string text;
        for (const auto& x : es) {
            auto p = expr(x);
            if (!p) return p;
            if (!text.empty()) text += ", ";
            text += *p;
        }
        return text;
    }

    // Each branch charges the cost of the form it prints. The last line takes whatever is left for
    // a subquery, and std::get throws if it is not one, so a new expression kind needs a branch
    // above it.
    QueryResult<std::string> expr_inner(const Expr& e) {
        using plan::BinaryOp;
        if (const auto* c = e.as<plan::ColumnRef>()) return fmt::format("r{}.c{}", c->ref, c->column);
        if (const auto* o = e.as<plan::OutputRef>()) return fmt::format("c{}", o->index);
        if (const auto* l = e.as<plan::Literal>()) {
            // A parameter that still has no value cannot be bound. Its index counts from zero and
            // the message from one, so index 0 reads as $1.
            if (l->parameter) {
                return binder::engine_error(fmt::format("parameter ${} has no value", *l->parameter + 1));
            }
            std::string placed = param(l->value, e.type);
            out_.bindings.back().origin = l->origin;
            return placed;
        }
        if (const auto* u = e.as<plan::Unary>()) {
            // Negating an integer is a checked call, as the lowest value of a signed type has no
            // positive counterpart: -(-128) does not fit 8 bits.
            const bool call = u->op != plan::UnaryOp::Not && e.type.is_integer();
            auto x = part(call ? stack_cost::kArgument : stack_cost::kNot, *u->operand);
            if (!x) return x;
            if (u->op == plan::UnaryOp::Not) return "(NOT " + *x + ")";
            if (e.type.is_integer()) return internal_call(binder::internal::kNegate, {&*u->operand}, {*x});
            return "(- " + *x + ")";
        }
        if (const auto* n = e.as<plan::IsNull>()) {
            auto x = part(stack_cost::kPostfix, *n->operand);
            if (!x) return x;
            return fmt::format("({} IS {}NULL)", *x, n->negated ? "NOT " : "");
        }
        if (const auto* n = e.as<plan::IsBool>()) {
            auto x = part(stack_cost::kPostfix, *n->operand);
            if (!x) return x;
            return fmt::format("({} IS {}{})", *x, n->negated ? "NOT " : "", n->value ? "TRUE" : "FALSE");
        }
        if (const auto* n = e.as<plan::InList>()) {
            auto x = part(stack_cost::kPostfix, *n->operand);
            if (!x) return x;
            auto items = within(stack_cost::kListItem, [&] { return list(n->list); });
            if (!items) return items;
            return fmt::format("({} {}IN ({}))", *x, n->negated ? "NOT " : "", *items);
        }
        if (const auto* n = e.as<plan::Between>()) {
            auto x = part(stack_cost::kPostfix, *n->operand);
            if (!x) return x;
            auto lo = part(stack_cost::kBetween, *n->low);
            if (!lo) return lo;
            auto hi = part(stack_cost::kBetween, *n->high);
            if (!hi) return hi;
            return fmt::format("({} {}BETWEEN {} AND {})", *x, n->negated ? "NOT " : "", *lo, *hi);
        }
        if (const auto* n = e.as<plan::Like>()) return like(*n);
        if (const auto* n = e.as<plan::Case>()) {
            std::string text = "CASE";
            if (n->operand) {
                auto x = part(stack_cost::kCase, **n->operand);
                if (!x) return x;
                text += " " + *x;
            }
            for (const auto& w : n->whens) {
                auto c = part(stack_cost::kCase, w.condition);
                if (!c) return c;
                auto r = part(stack_cost::kCase, w.result);
                if (!r) return r;
                text += fmt::format(" WHEN {} THEN {}", *c, *r);
            }
            if (n->otherwise) {
                auto x = part(stack_cost::kCase, **n->otherwise);
                if (!x) return x;
                text += " ELSE " + *x;
            }
            return text + " END";
        }
        if (const auto* n = e.as<plan::Cast>()) {
            const DataType& from = n->operand->type;
            // True when each value of `from` fits the target type, so nothing needs checking at
            // run time. Int32 to Int64 and UInt32 to Int64 qualify; UInt32 to Int32 fails on the
            // equal width, and Int32 to UInt64 on the sign.
            const bool widening = from.is_integer() && e.type.is_integer() && integer_bits(e.type) >= integer_bits(from) &&
                            (e.type.is_signed_integer() || from.is_unsigned_integer()) &&
                            !(e.type.is_signed_integer() && from.is_unsigned_integer() &&
                              integer_bits(e.type) == integer_bits(from));
            // A widening prints only its operand.
            auto x = part(widening ? 0 : stack_cost::kArgument, *n->operand);
            if (!x || widening) return x;
            std::string spec = param(cast_spec(from, e.type), DataType::int64());
            return internal_call(n->try_cast ? binder::internal::kTryCast : binder::internal::kCast, {&*n->operand},
                                 {*x, spec});
        }
        if (const auto* n = e.as<plan::Call>()) return call(*n);
        return subquery(std::get<plan::Subquery>(e.node));
    }

    QueryResult<std::string> like(const plan::Like& n) {
        if (!n.negated) return like_call(n);
        auto text = within(stack_cost::kNot, [&] { return like_call(n); });
        if (!text) return text;
        return "(NOT " + *text + ")";
    }

    QueryResult<std::string> like_call(const plan::Like& n) {
        auto x = part(stack_cost::kArgument, *n.operand);
        if (!x) return x;
        std::string pattern;
        if (n.kind == plan::LikeKind::RegexpI) {
            // A literal pattern is prefixed here, so 'ab' is bound as (?i)ab in a single
            // parameter. Its origin stays 0, because the bound value is no longer the statement's
            // literal.
            if (const auto* lit = n.pattern->as<plan::Literal>(); lit && !lit->value.is_null()) {
                pattern = param(plan::Value{"(?i)" + std::get<std::string>(lit->value.v)}, DataType::utf8());
            } else {
                // Other patterns, a NULL literal among them, are prefixed by SQLite at run time.
                // Concatenating NULL gives NULL, so a NULL pattern stays NULL. The extra cost is
                // for standing on the right of the || operator.
                auto p = part(stack_cost::kArgument + stack_cost::kChainOperand, *n.pattern);
                if (!p) return p;
                pattern = fmt::format("({} || {})", param(plan::Value{std::string("(?i)")}, DataType::utf8()), *p);
            }
        } else {
            auto p = part(stack_cost::kArgument, *n.pattern);
            if (!p) return p;
            pattern = *p;
        }
        std::string_view name = binder::internal::kLike;
        switch (n.kind) {
            case plan::LikeKind::Like: name = binder::internal::kLike; break;
            case plan::LikeKind::ILike: name = binder::internal::kIlike; break;
            case plan::LikeKind::Glob: name = binder::internal::kGlob; break;
            case plan::LikeKind::Regexp:
            case plan::LikeKind::RegexpI: name = binder::internal::kRegexp; break;
        }
        std::vector<const Expr*> args{&*n.operand, &*n.pattern};
        std::vector<std::string> printed{*x, pattern};
        if (n.kind == plan::LikeKind::Glob || n.kind == plan::LikeKind::Regexp ||
            n.kind == plan::LikeKind::RegexpI) {
            // glob() and regexp() take (pattern, text)
            std::swap(args[0], args[1]);
            std::swap(printed[0], printed[1]);
        }
        if (n.escape) {
            auto esc = part(stack_cost::kArgument, **n.escape);
            if (!esc) return esc;
            args.push_back(&**n.escape);
            printed.push_back(*esc);
        }
        return internal_call(name, args, printed);
    }

    QueryResult<std::string> call(const plan::Call& c) {
        std::vector<std::string> printed;
        std::vector<const Expr*> args;
        for (const auto& a : c.args) {
            auto x = part(stack_cost::kArgument, a);
            if (!x) return x;
            printed.push_back(*x);
            args.push_back(&a);
        }
        std::string text;
        if (c.internal == binder::internal::kStringAgg) {
            if (printed.size() == 1) {
                // group_concat's separator.
                static const Expr comma{plan::Literal{plan::Value{std::string(",")}, std::nullopt}, DataType::utf8()};
                printed.push_back(param(plan::Value{std::string(",")}, DataType::utf8()));
                args.push_back(&comma);
            }
            // Sort keys travel as further arguments after the value and the separator, and the
            // specification gives each one's direction and NULL placement in the same order. The
            // text reads name(types, spec, value, separator, key, ...).
            std::vector<bool> descending, nulls_first;
            for (const auto& k : c.order_by) {
                auto x = part(stack_cost::kArgument, k.expr);
                if (!x) return x;
                printed.push_back(*x);
                args.push_back(&k.expr);
                descending.push_back(k.descending);
                nulls_first.push_back(k.nulls_first);
            }
            std::string spec = param(string_agg_sort_spec(descending, nulls_first), DataType::binary());
            text = fmt::format("{}({}, {}", c.internal, type_constant(args), spec);
            for (const auto& p : printed) text += ", " + p;
            text += ")";
            if (c.distinct) return binder::not_supported("DISTINCT in string_agg");
        } else if (c.typed_constant) {
            text = internal_call(c.internal, args, printed);
        } else {
            text = c.internal + "(";
            if (c.distinct) text += "DISTINCT ";
            if (c.star) text += "*";
            for (std::size_t i = 0; i < printed.size(); ++i) text += (i ? ", " : "") + printed[i];
            text += ")";
        }
        if (c.internal != c.name) out_.demangling.emplace_back(c.internal, c.name);
        if (c.filter) {
            // SQLite's grammar wants FILTER before OVER.
            auto f = part(stack_cost::kFilter, **c.filter);
            if (!f) return f;
            text += " FILTER (WHERE " + *f + ")";
        }
        if (c.over) {
            auto w = within(stack_cost::kWindow, [&] { return window(**c.over); });
            if (!w) return w;
            text += " OVER (" + *w + ")";
        }
        return text;
    }

    QueryResult<std::string> subquery(const plan::Subquery& s) {
        if (s.kind == plan::SubqueryKind::Scalar) {
            // Two rows are enough to know there are too many: the query's own
            // LIMIT is capped at 2.
            auto q = within(stack_cost::kScalarSubquery, [&] { return query(*s.query, 2); });
            if (!q) return q;
            // internal_call() takes its type codes from expressions, so one is made for the
            // subquery's first column, with that column's type. It is needed only until the call's
            // text is built.
            Expr column{plan::OutputRef{0}, s.query->output.fields()[0].type};
            std::string single = internal_call(binder::internal::kSingle, {&column}, {"c0"});
            return fmt::format("(SELECT {} FROM ({}))", single, *q);
        }
        // Shared by EXISTS and IN. The query prints before the operand, so for IN its parameters
        // get the lower numbers although it stands later in the text.
        auto q = within(stack_cost::kExists, [&] { return query(*s.query); });
        if (!q) return q;
        if (s.kind == plan::SubqueryKind::Exists) return fmt::format("({}EXISTS ({}))", s.negated ? "NOT " : "", *q);
        auto x = part(stack_cost::kPostfix, **s.operand);
        if (!x) return x;
        return fmt::format("({} {}IN ({}))", *x, s.negated ? "NOT " : "", *q);
    }

    const plan::BoundQuery& bound_;
    Translation out_;
    std::vector<std::string> hoisted_;
    // Nesting of the expression being printed. It is not reset at a subquery, whose expressions
    // count on from the one that holds it.
    std::size_t depth_ = 0;
    // Parser stack entries the constructs around the expression being
    // printed hold.
    std::size_t stack_ = 0;
    // The most `stack_` reached in the main query (a WITH before it adds).
    std::size_t peak_ = 0;
};

}  // namespace

QueryResult<Translation> translate(plan::BoundQuery bound) {
    // run() must finish before the query is moved out below, because the Translator reads `bound`
    // by reference. On an error no IR is attached.
    auto translation = Translator(bound).run();
    if (translation) translation->ir = std::make_shared<const plan::Query>(std::move(bound.query));
    return translation;
}

std::string Translation::logical_plan() const { return ir ? plan::print_plan(*ir) : std::string(); }

QueryResult<Translation> plan_sql(std::string_view text, const binder::SessionCatalog& catalog) {
    auto statements = sql::parse_sql(text);
    if (!statements) return fail(QueryError::query_engine(statements.error().to_string()));
    if (statements->size() != 1) {
        return fail(QueryError::query_engine(
            fmt::format("expected exactly one statement, found {}", statements->size())));
    }
    auto bound = binder::bind_statement((*statements)[0], catalog);
    if (!bound) return tl::unexpected(bound.error());
    return translate(std::move(*bound));
}

std::string demangle(const Translation& translation, std::string_view text) {
    std::vector<std::pair<std::string, std::string>> entries = translation.demangling;
    // Longest tokens go first: in r0.c2 the token r0 also ends at a word boundary, the dot, and if
    // tried first would give o.c2 instead of o.price. The sort is stable, so tokens of one length
    // keep their order in `demangling`.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    auto is_word = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
    };
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        bool replaced = false;
        // A token must start and end at a word boundary, so r1 is not replaced inside r12 or bar1.
        if (i == 0 || !is_word(text[i - 1])) {
            for (const auto& [from, to] : entries) {
                if (text.compare(i, from.size(), from) != 0) continue;
                std::size_t end = i + from.size();
                if (end < text.size() && is_word(text[end])) continue;
                out += to;
                i = end;
                replaced = true;
                break;
            }
        }
        if (replaced) continue;
        // Whatever still begins with the prefix here matched no entry: an unknown rz$m7 comes out
        // as m7.
        if (text.compare(i, 3, "rz$") == 0) {
            i += 3;
            continue;
        }
        out.push_back(text[i++]);
    }
    return out;
}

}  // namespace rerazuder::query::translate
