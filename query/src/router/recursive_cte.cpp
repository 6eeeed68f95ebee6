/*
 * Evaluates a WITH RECURSIVE statement as a series of ordinary queries. run_recursive_cte refuses
 * what does not fit and hands the tree to evaluate, which runs the left side of the UNION once,
 * the right side in a loop and the outer query last, each printed from the tree back to text. Rows
 * pass between the runs through one WorkingTable: show puts batches in, and the next text reads
 * them under the table's current name. Member results go through conform before they are kept, so
 * the kept batches share one schema. An error ends the evaluation without partial rows.
 */
#include "query/src/router/recursive_cte.h"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "query/src/arrow/array.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/parser/printer.h"
#include "query/src/parser/quoting.h"
#include "query/src/providers/batch_relation.h"
#include "query/src/rewrite/function_rewrite.h"
#include "query/src/rewrite/normalize.h"
#include "query/src/rewrite/sql_text.h"
#include "query/src/runtime/task_locals.h"
#include "query/src/session/query_control.h"
#include "query/src/session/result_collection.h"
#include "query/src/session/sql_session.h"
#include "query/src/session/statement_execution.h"
#include "query/src/session/statement_relations.h"

namespace rerazuder::query {

namespace {

using Batch = std::shared_ptr<const arrow::RecordBatch>;
using Batches = std::vector<Batch>;

// Sums rows instead of testing for an empty vector, because a result can hold batches that have no
// rows; the loop's end tests depend on this.
std::size_t row_count(const Batches& batches) {
    std::size_t rows = 0;
    for (const Batch& batch : batches) rows += batch->num_rows();
    return rows;
}

// One member of the CTE run as an ordinary query of the statement (the
// working table's rows change under the same text).
QueryResult<Batches> run_member(SqlSession& session, const std::string& text, const RegisteredQuery& query) {
    auto batches = run_prepared_text(session, text, query, current_sql_limits());
    if (!batches) return fail(std::move(batches.error()));
    if (auto checked = query.control->query_checkpoint(); !checked) return fail(std::move(checked.error()));
    return Batches(batches->begin(), batches->end());
}

std::string quoted_name(std::string_view name) {
    std::string out;
    sql::append_quoted(out, name, '"');
    return out;
}

// The CTE's rows and the statement relation its members read them through.
// The schema starts as the anchor's (declared names applied when their
// count fits, every field nullable); a Null-typed column takes the first
// type a later iteration gives it, which makes a new relation.
class WorkingTable {
public:
    explicit WorkingTable(SqlSession& session) : session_(session) {}

    // Declared names must go into the schema because over_working_table prints only the CTE's
    // name, not its column list. For t(n) over SELECT 1 the single field becomes n; for t(a, b)
    // over one column the counts differ and the anchor's names stay. Fields become nullable since
    // a later iteration may give NULL where the anchor did not.
    QueryResult<void> start(const arrow::Schema& anchor, const std::vector<sql::Ident>& declared) {
        std::vector<arrow::Field> fields = anchor.fields();
        const bool named = !declared.empty() && declared.size() == fields.size();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (named) fields[i].name = declared[i].value;
            fields[i].nullable = true;
        }
        return remake(arrow::make_schema(std::move(fields)));
    }

    // Remaking the relation asks for a new name, so a caller reads this again for each text
    // instead of keeping it.
    const std::string& name() const { return relation_->name(); }

    // The batches with this table's schema; a column this table has as
    // Null and a batch types changes the schema first.
    QueryResult<Batches> conform(const Batches& batches) {
        // The first pass settles the column types over all batches and the second fits them; in a
        // single pass, a later batch could change the schema that earlier ones were already fitted
        // to.
        for (const Batch& batch : batches) {
            if (batch->num_columns() != schema_->size()) {
                return fail(QueryError::arrow(fmt::format(
                    "recursive CTE member gives {} columns, the anchor {}", batch->num_columns(), schema_->size())));
            }
            for (std::size_t i = 0; i < schema_->size(); ++i) {
                const arrow::ArrowType& given = batch->schema()->field(i).type;
                if (schema_->field(i).type.code() == arrow::TypeCode::Null && given.code() != arrow::TypeCode::Null) {
                    if (auto typed = type_column(i, given); !typed) return fail(std::move(typed.error()));
                }
            }
        }
        Batches out;
        out.reserve(batches.size());
        for (const Batch& batch : batches) {
            auto fitted = fit(*batch);
            if (!fitted) return fail(std::move(fitted.error()));
            out.push_back(std::move(*fitted));
        }
        return out;
    }

    // Fills the current relation only. A remade relation has a new row holder, so show must follow
    // any conform and precede the next query.
    QueryResult<void> show(Batches batches) { return relation_->rows()->replace(std::move(batches)); }

    // The batches the statement keeps, which follow a schema change.
    void keep(Batches& accumulated, Batches& working) {
        // Holds the addresses of the caller's vectors, so evaluate must assign into those same two
        // variables and keep them alive while conform is in use.
        accumulated_ = &accumulated;
        working_ = &working;
    }

private:
    // Schema, row holder and relation change together, since the row holder is built for one
    // schema. The old registration is dropped only once the new one has succeeded.
    QueryResult<void> remake(arrow::SchemaRef schema) {
        schema_ = std::move(schema);
        auto rows = std::make_shared<providers::BatchRows>(schema_);
        relation_ = std::make_shared<providers::BatchRelation>(next_statement_relation_name("rz$cte"), rows);
        auto registered = StatementRelation::register_in(session_, relation_);
        if (!registered) return fail(std::move(registered.error()));
        registration_.reset();
        registration_.emplace(std::move(*registered));
        return {};
    }

    // For an anchor of SELECT 1, NULL the second column starts as Null. When an iteration gives
    // text there, the column takes that type and the batches already kept are refitted with nulls
    // of it, or they would no longer match the schema.
    QueryResult<void> type_column(std::size_t column, const arrow::ArrowType& type) {
        std::vector<arrow::Field> fields = schema_->fields();
        fields[column].type = type;
        if (auto made = remake(arrow::make_schema(std::move(fields))); !made) return made;
        for (Batches* kept : {accumulated_, working_}) {
            if (kept == nullptr) continue;
            for (Batch& batch : *kept) {
                auto fitted = fit(*batch);
                if (!fitted) return fail(std::move(fitted.error()));
                batch = std::move(*fitted);
            }
        }
        return {};
    }

    // Matches columns by position, whatever the batch calls them, and reads one per schema field,
    // so the count must have been checked before. Only Null columns are converted: an integer
    // column that comes back as text is refused.
    QueryResult<Batch> fit(const arrow::RecordBatch& batch) const {
        std::vector<arrow::ArrayRef> columns;
        columns.reserve(schema_->size());
        for (std::size_t i = 0; i < schema_->size(); ++i) {
            const arrow::ArrowType& want = schema_->field(i).type;
            const arrow::ArrayRef& column = batch.column(i);
            if (column->type() == want) {
                columns.push_back(column);
            } else if (column->type().code() == arrow::TypeCode::Null) {
                columns.push_back(arrow::Array::make_null(want, column->length()));
            } else {
                return fail(QueryError::arrow(fmt::format("recursive CTE column {} is {} in the anchor but {} later",
                                                          schema_->field(i).name, want.to_string(),
                                                          column->type().to_string())));
            }
        }
        auto made = arrow::RecordBatch::make(schema_, std::move(columns), batch.num_rows());
        if (!made) return fail(std::move(made.error()));
        return std::make_shared<const arrow::RecordBatch>(std::move(*made));
    }

    SqlSession& session_;
    arrow::SchemaRef schema_;
    std::shared_ptr<const providers::BatchRelation> relation_;
    std::optional<StatementRelation> registration_;
    Batches* accumulated_ = nullptr;
    Batches* working_ = nullptr;
};

// The accumulated rows' Arrow bytes under the statement's collected-bytes limit.
class AccumulatedBytes {
public:
    explicit AccumulatedBytes(const RegisteredQuery& query) : query_(query) {}
    QueryResult<void> add(const Batches& batches) {
        for (const Batch& batch : batches) {
            const std::uint64_t bytes = arrow::batch_arrow_bytes(*batch);
            // Saturates instead of wrapping: with UINT64_MAX - 10 collected, a batch of 20 bytes
            // sets the total to UINT64_MAX. A wrapped sum of 9 would pass the limit.
            total_ = total_ > UINT64_MAX - bytes ? UINT64_MAX : total_ + bytes;
        }
        return check_collected_bytes(total_, query_, current_sql_limits());
    }
    void reset() { total_ = 0; }

private:
    const RegisteredQuery& query_;
    std::uint64_t total_ = 0;
};

struct Shape {
    const sql::Cte* cte = nullptr;
    const sql::SetOperation* body = nullptr;
    bool all = false;
};

// Requires that the caller has found a WITH clause. The left side of the UNION becomes the anchor
// and the right side the recursive member; a quantifier other than All takes the distinct path in
// evaluate. The returned pointers borrow from the tree.
QueryResult<Shape> recognise(const sql::Query& query) {
    if (query.with->ctes.size() != 1) return fail(QueryError::schema("only a single recursive CTE is supported"));
    const sql::Cte& cte = query.with->ctes.front();
    const auto* operation = cte.query->body->as<sql::SetOperation>();
    if (operation == nullptr) return fail(QueryError::schema("recursive CTE body must be a UNION set operation"));
    if (operation->op != sql::SetOperator::Union) return fail(QueryError::schema("recursive CTE supports UNION only"));
    return Shape{&cte, operation, operation->quantifier == sql::SetQuantifier::All};
}

// `WITH name AS (SELECT * FROM "<working table>") {rest}`.
std::string over_working_table(const sql::Ident& cte_name, std::string_view table, std::string_view rest) {
    return fmt::format("WITH {} AS (SELECT * FROM {}) {}", sql::to_sql(cte_name), quoted_name(table), rest);
}

QueryResult<RecordBatches> evaluate(SqlSession& session, const sql::Query& tree, const Shape& shape,
                                    const RegisteredQuery& query) {
    QueryControl& control = *query.control;
    if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
    auto anchor = run_member(session, fmt::format("SELECT * FROM ({}) AS base", sql::to_sql(*shape.body->left)), query);
    if (!anchor) return fail(std::move(anchor.error()));
    // An anchor may have no rows, but it needs a batch, because the working table takes its schema
    // from the first one.
    if (anchor->empty()) return fail(QueryError::invalid_query_state("recursive CTE anchor gave no batch"));

    WorkingTable table(session);
    if (auto started = table.start(*anchor->front()->schema(), shape.cte->alias.columns); !started) {
        return fail(std::move(started.error()));
    }
    Batches accumulated;
    Batches working;
    table.keep(accumulated, working);
    {
        auto fitted = table.conform(*anchor);
        if (!fitted) return fail(std::move(fitted.error()));
        accumulated = *fitted;
        working = std::move(*fitted);
    }
    AccumulatedBytes bytes(query);
    if (auto counted = bytes.add(accumulated); !counted) return fail(std::move(counted.error()));

    const std::string recursive_body = fmt::format("SELECT * FROM ({}) AS recur", sql::to_sql(*shape.body->right));
    const sql::Ident& cte_name = shape.cte->alias.name;
    // Passes 0 to 9,999 make the 10,000 permitted runs, and the run that finds nothing counts too.
    // Counting from 1 by one with UNION ALL can reach 10,000: pass 9,998 finds that row and pass
    // 9,999 finds none. One more row would lead to pass 10,000, which is refused before it runs.
    for (std::uint64_t iteration = 0;; ++iteration) {
        if (iteration == kRecursiveCteIterationLimit) {
            return fail(QueryError::core(core::Error::resource_limit_exceeded(
                "recursive CTE iterations", kRecursiveCteIterationLimit + 1, kRecursiveCteIterationLimit)));
        }
        if (iteration % 256 == 0 && iteration != 0) {
            session.observer.notify(kEventRecursiveIteration);
            if (auto checked = control.query_checkpoint(); !checked) return fail(std::move(checked.error()));
        }
        // Needed on every pass: conform may have put a new relation in place, and after a UNION
        // pass the old one holds the input of the DISTINCT step.
        if (auto shown = table.show(working); !shown) return fail(std::move(shown.error()));
        auto found = run_member(session, over_working_table(cte_name, table.name(), recursive_body), query);
        if (!found) return fail(std::move(found.error()));
        if (row_count(*found) == 0) break;
        // Comes before accumulated is read or extended, as it may retype that vector's batches in
        // place.
        auto fitted = table.conform(*found);
        if (!fitted) return fail(std::move(fitted.error()));
        // UNION ALL gives the next run only the new rows. A UNION that has kept no rows so far
        // also comes here, having nothing to merge with.
        if (shape.all || row_count(accumulated) == 0) {
            if (auto counted = bytes.add(*fitted); !counted) return fail(std::move(counted.error()));
            accumulated.insert(accumulated.end(), fitted->begin(), fitted->end());
            working = std::move(*fitted);
            continue;
        }
        // With an anchor of 1 and a member giving n + 1 while n < 3, the set grows from {1} to {1,
        // 2} to {1, 2, 3}. The next pass finds 2 and 3 again, DISTINCT leaves three rows as
        // before, and the loop ends.
        const std::size_t before = row_count(accumulated);
        Batches combined = accumulated;
        combined.insert(combined.end(), fitted->begin(), fitted->end());
        if (auto shown = table.show(std::move(combined)); !shown) return fail(std::move(shown.error()));
        auto distinct = run_member(session, fmt::format("SELECT DISTINCT * FROM {}", quoted_name(table.name())), query);
        if (!distinct) return fail(std::move(distinct.error()));
        auto kept = table.conform(*distinct);
        if (!kept) return fail(std::move(kept.error()));
        accumulated = std::move(*kept);
        // The DISTINCT result already includes the old rows, so without the reset they would be
        // counted twice.
        bytes.reset();
        if (auto counted = bytes.add(accumulated); !counted) return fail(std::move(counted.error()));
        if (row_count(accumulated) == before) break;
        working = accumulated;
    }

    if (auto shown = table.show(accumulated); !shown) return fail(std::move(shown.error()));
    // The tree is const, so the WITH clause is removed from a copy. Left in, it would be printed
    // right after the one over_working_table writes, and two such clauses in a row do not parse.
    sql::Query outer = tree;
    outer.with.reset();
    auto result = run_member(session, over_working_table(cte_name, table.name(), sql::to_sql(outer)), query);
    if (!result) return fail(std::move(result.error()));
    return RecordBatches(result->begin(), result->end());
}

}  // namespace

QueryResult<std::string> extract_outer_query(std::string_view text) {
    const std::string lowered = rewrite::ascii_lowercase(text);
    const std::size_t as = lowered.find(" as (");
    if (as == std::string::npos) return fail(QueryError::schema("could not find 'AS (' in recursive CTE"));
    // In "with recursive t as (select 1) select * from t;" the match is at 16, so as + 4 is the
    // parenthesis at 20 and its partner is at 29. What follows, trimmed and without the semicolon,
    // is "select * from t".
    const auto closing = rewrite::find_closing_paren(text, as + 4);
    if (!closing) return fail(QueryError::schema("recursive CTE requires an outer query"));
    std::string_view rest = rewrite::trim(text.substr(closing->position + 1));
    while (!rest.empty() && rest.back() == ';') rest = rewrite::trim(rest.substr(0, rest.size() - 1));
    if (rest.empty()) return fail(QueryError::schema("recursive CTE requires an outer query"));
    return std::string(rest);
}

std::optional<QueryResult<RecordBatches>> run_recursive_cte(SqlSession& session, const ParsedStatement& statement,
                                                            const RegisteredQuery& query) {
    const std::string_view trimmed = rewrite::trim(statement.text());
    // The text's own faults first: no parse reports a missing outer query.
    auto outer = extract_outer_query(trimmed);
    if (statement.parse_error()) {
        if (!outer) return QueryResult<RecordBatches>(fail(std::move(outer.error())));
        return QueryResult<RecordBatches>(
            fail(QueryError::schema("recursive CTE parse error: " + statement.parse_error()->to_string())));
    }
    if (statement.statement_count() != 1) {
        return QueryResult<RecordBatches>(fail(QueryError::schema("recursive CTE requires exactly one statement")));
    }
    // tree() is not null here, since a parse error or a count other than one has already returned.
    // Returning nullopt drops any error held in outer.
    const sql::Query* tree = statement.tree()->query();
    if (tree == nullptr || !tree->with || !tree->with->recursive) return std::nullopt;
    auto shape = recognise(*tree);
    if (!shape) return QueryResult<RecordBatches>(fail(std::move(shape.error())));
    // The extracted text serves only for its error, which comes after the shape's; evaluate prints
    // the outer query from the tree.
    if (!outer) return QueryResult<RecordBatches>(fail(std::move(outer.error())));
    return evaluate(session, *tree, *shape, query);
}

}  // namespace rerazuder::query
