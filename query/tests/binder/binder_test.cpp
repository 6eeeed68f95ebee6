// Binder errors, name resolution, conjunct placement, limits and the
// session catalog, over fake relations.

#include <pthread.h>
#include <functional>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "query/src/binder/binder.h"
#include "query/src/binder/session_catalog.h"
#include "query/src/parser/parser.h"
#include "query/src/runtime/stack_budget.h"
#include "query/src/translate/translator.h"
#include "query/tests/binder/fake_relation.h"

namespace rerazuder::query::test {
namespace {

using plan::DataType;

struct Fixture {
    binder::SessionCatalog catalog;
    std::shared_ptr<FakeRelation> t = std::make_shared<FakeRelation>(
        "t", std::vector<plan::Field>{field("id", DataType::int64()), field("name", DataType::utf8()),
                                      field("price", DataType::float64()), field("flag", DataType::boolean())});
    std::shared_ptr<FakeRelation> u = std::make_shared<FakeRelation>(
        "u", std::vector<plan::Field>{field("id", DataType::int64()), field("t_id", DataType::int64())});

    Fixture() {
        (void)catalog.register_relation(t);
        (void)catalog.register_relation(u);
    }

    QueryResult<translate::Translation> plan(const std::string& text) { return translate::plan_sql(text, catalog); }
    std::string error(const std::string& text) {
        auto r = plan(text);
        if (r) return "no error: " + r->sql;
        EXPECT_TRUE(r.error().is(QueryError::Kind::QueryEngine));
        return r.error().text();
    }
};

TEST(BinderErrors, ExactMessages) {
    struct Case {
        const char* statement;
        const char* message;
    };
    const Case cases[] = {
        {"SELECT * FROM missing", "table missing not found"},
        {"SELECT nope FROM t", "column nope not found"},
        {"SELECT t.nope FROM t", "column t.nope not found"},
        {"SELECT id FROM t, u", "column reference id is ambiguous"},
        {"SELECT frobnicate(id) FROM t", "function frobnicate not found"},
        {"SELECT name, count(*) FROM t", "column name must appear in GROUP BY or in an aggregate"},
        {"SELECT id FROM t GROUP BY name", "column id must appear in GROUP BY or in an aggregate"},
        {"SELECT CAST(id AS WIDGET) FROM t", "unsupported CAST target WIDGET"},
        {"SELECT CAST(id AS DECIMAL(40, 2)) FROM t", "unsupported CAST target DECIMAL(40,2)"},
        {"SELECT * FROM s.t", "only unqualified object names are supported: s.t"},
        {"SELECT * FROM t, LATERAL (SELECT 1) AS x", "LATERAL is not supported"},
        {"SELECT name FROM t WHERE name SIMILAR TO 'a'", "SIMILAR TO is not supported"},
        {"SELECT name COLLATE nocase FROM t", "COLLATE is not supported"},
        {"SELECT ARRAY[1, 2]", "arrays is not supported"},
        {"SELECT (1, 2) = (1, 2)", "row values is not supported"},
        {"SELECT INTERVAL '1 day'", "INTERVAL is not supported"},
        {"SELECT EXTRACT(YEAR FROM DATE '2024-01-01')", "EXTRACT is not supported"},
        {"SELECT id FROM t WHERE id > ALL (SELECT id FROM u)", "this quantified comparison is not supported"},
        {"WITH RECURSIVE r AS (SELECT 1) SELECT * FROM r", "WITH RECURSIVE is not supported"},
        {"SELECT id FROM t LIMIT -1", "LIMIT must not be negative"},
        {"SELECT id FROM t LIMIT 1 OFFSET -2", "OFFSET must not be negative"},
        {"SELECT id FROM t WHERE id = 'abc'", "cannot convert 'abc' to Int64"},
        {"SELECT id FROM t WHERE id", "WHERE must be Boolean, not Int64"},
        {"SELECT id FROM t WHERE flag AND id", "argument of AND must be Boolean, not Int64"},
        {"SELECT id FROM t WHERE name = flag", "cannot apply = to Utf8 and Boolean"},
        {"SELECT flag + 1 FROM t", "cannot apply + to Boolean and Int64"},
        {"SELECT id FROM t WHERE count(*) > 1", "aggregate functions are not allowed in WHERE"},
        {"SELECT row_number() FROM t", "window function row_number needs OVER"},
        {"SELECT count(count(id)) FROM t", "aggregate functions are not allowed in an aggregate's arguments"},
        {"SELECT id FROM t UNION SELECT id, t_id FROM u",
         "each side of UNION must have the same number of columns (1 and 2)"},
        {"SELECT (SELECT id, t_id FROM u)", "subquery must return one column, not 2"},
        {"SELECT id FROM t ORDER BY 3", "ORDER BY position 3 is not in select list"},
        {"SELECT sum(name) FROM t", "function sum cannot take Utf8"},
        {"INSERT INTO t VALUES (1)", "statement not supported: INSERT"},
        {"SELECT id FROM t FOR UPDATE", "FOR UPDATE is not supported"},
        {"SELECT name LIKE 'a' ESCAPE 'ab' FROM t", "ESCAPE takes one character"},
        {"SELECT lag() OVER () FROM t", "lag expects 1 to 3 arguments"},
        {"SELECT X'0g'", "invalid hex literal X'0g'"},
        {"SELECT X'abc'", "invalid hex literal X'abc'"},
        {"SELECT DATE '2024-13-01'", "invalid DATE literal '2024-13-01'"},
    };
    Fixture f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        EXPECT_EQ(f.error(c.statement), c.message);
    }
}

TEST(BinderNames, UnquotedNamesFoldOnlyWhenNoExactMatch) {
    binder::SessionCatalog catalog;
    (void)catalog.register_relation(std::make_shared<FakeRelation>(
        "Orders", std::vector<plan::Field>{field("ID", DataType::int64()), field("id", DataType::utf8()),
                                           field("Total", DataType::float64())}));
    (void)catalog.register_relation(
        std::make_shared<FakeRelation>("orders", std::vector<plan::Field>{field("x", DataType::int64())}));

    // As written reaches the exact name; another spelling folds to lower case.
    auto exact = translate::plan_sql("SELECT ID, id FROM Orders", catalog);
    ASSERT_TRUE(exact) << to_string(exact.error());
    EXPECT_EQ(exact->output.field(0).type, DataType::int64());
    EXPECT_EQ(exact->output.field(1).type, DataType::utf8());
    EXPECT_EQ(exact->read_set.at(0).name, "Orders");
    auto folded = translate::plan_sql("SELECT X FROM ORDERS", catalog);
    ASSERT_TRUE(folded) << to_string(folded.error());
    EXPECT_EQ(folded->read_set.at(0).name, "orders");
    EXPECT_EQ(folded->output.field(0).name, "x");
    auto qualified = translate::plan_sql("SELECT ORDERS.x, orders.X FROM ORDERS", catalog);
    ASSERT_TRUE(qualified) << to_string(qualified.error());
    auto exact_qualifier = translate::plan_sql("SELECT orders.ID FROM Orders", catalog);
    ASSERT_FALSE(exact_qualifier);
    EXPECT_EQ(exact_qualifier.error().text(), "column orders.ID not found");

    // Quoted names resolve exactly; "Total" has no lower-case twin.
    auto quoted = translate::plan_sql("SELECT \"X\" FROM \"orders\"", catalog);
    ASSERT_FALSE(quoted);
    EXPECT_EQ(quoted.error().text(), "column X not found");
    auto no_fold = translate::plan_sql("SELECT total FROM Orders", catalog);
    ASSERT_FALSE(no_fold);
    EXPECT_EQ(no_fold.error().text(), "column total not found");
    auto missing = translate::plan_sql("SELECT 1 FROM \"ORDERS\"", catalog);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "table ORDERS not found");
}

TEST(BinderNames, ResultNames) {
    Fixture f;
    auto r = f.plan("SELECT id, Upper_x.name, id AS \"Key\", COUNT(*), id+1, Upper_x.* FROM t AS Upper_x GROUP BY 1, 2, 3, 5,"
                    " Upper_x.price, Upper_x.flag, Upper_x.id, Upper_x.name");
    ASSERT_TRUE(r) << to_string(r.error());
    std::vector<std::string> names;
    for (const auto& field : r->output.fields()) names.push_back(field.name);
    EXPECT_EQ(names, (std::vector<std::string>{"id", "name", "Key", "count(*)", "id + 1", "id", "name", "price",
                                               "flag"}));
    for (const auto& field : r->output.fields()) EXPECT_TRUE(field.nullable);
    auto set = f.plan("SELECT id AS left_name FROM t UNION ALL SELECT t_id AS right_name FROM u");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->output.field(0).name, "left_name");
}

TEST(BinderNames, UsingColumnsNameThePreservedSidesValue) {
    Fixture f;
    auto left = f.plan("SELECT id, * FROM t LEFT JOIN u USING (id)");
    ASSERT_TRUE(left) << to_string(left.error());
    EXPECT_NE(left->sql.find("SELECT r0.c0 AS c0, r0.c0 AS c1"), std::string::npos) << left->sql;
    EXPECT_EQ(left->output.size(), 1u + 4 + 1);
    auto right = f.plan("SELECT id FROM t RIGHT JOIN u USING (id)");
    ASSERT_TRUE(right) << to_string(right.error());
    EXPECT_NE(right->sql.find("SELECT r1.c0 AS c0"), std::string::npos) << right->sql;
    auto full = f.plan("SELECT * FROM t FULL JOIN u USING (id)");
    ASSERT_TRUE(full) << to_string(full.error());
    EXPECT_NE(full->sql.find("SELECT CASE WHEN (r0.c0 IS NULL) THEN r1.c0 ELSE r0.c0 END AS c0"), std::string::npos)
        << full->sql;
    EXPECT_EQ(full->output.field(0).name, "id");
    EXPECT_EQ(full->output.size(), 4u + 1);
    // Qualified, each side stays itself.
    auto qualified = f.plan("SELECT u.id FROM t FULL JOIN u USING (id)");
    ASSERT_TRUE(qualified);
    EXPECT_NE(qualified->sql.find("SELECT r1.c0 AS c0"), std::string::npos) << qualified->sql;
}

TEST(BinderPlacement, ExactConjunctsLeaveTheTextInexactOnesStay) {
    Fixture f;
    f.t->exact_columns = {0};
    f.t->inexact_columns = {2};
    auto r = f.plan("SELECT name FROM t WHERE id = 5 AND price > 1 AND name <> 'x'");
    ASSERT_TRUE(r) << to_string(r.error());
    EXPECT_EQ(r->sql,
              "SELECT r0.c1 AS c0 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1 AND ((r0.c2 > ?2) AND (r0.c1 <> ?3))");
    ASSERT_EQ(r->scans.size(), 1u);
    EXPECT_EQ(r->scans[0].pushed.size(), 2u);
    // The projection is what the text reads: id only in the Exact filter.
    EXPECT_EQ(r->scans[0].projection, (std::vector<std::uint32_t>{1, 2}));
    // Literals arrive converted to the column's type.
    auto price = f.plan("SELECT id FROM t WHERE price > 1");
    ASSERT_TRUE(price);
    const auto& b = std::get<plan::Binary>(price->scans[0].pushed.at(0).node);
    EXPECT_EQ(b.right->type, DataType::float64());
    EXPECT_EQ(std::get<double>(std::get<plan::Literal>(b.right->node).value.v), 1.0);
}

TEST(BinderPlacement, OuterJoinsKeepWhereFiltersOffTheNullSuppliedSide) {
    Fixture f;
    f.u->exact_columns = {0, 1};
    // WHERE on the null-supplied side filters after the join: never pushed.
    auto where = f.plan("SELECT t.id FROM t LEFT JOIN u ON u.t_id = t.id WHERE u.id = 3");
    ASSERT_TRUE(where) << to_string(where.error());
    EXPECT_TRUE(where->scans.at(1).pushed.empty());
    EXPECT_NE(where->sql.find("WHERE (r1.c0 = ?"), std::string::npos) << where->sql;
    // Its own ON conjunct pre-filters the null-supplied side.
    auto on = f.plan("SELECT t.id FROM t LEFT JOIN u ON u.t_id = t.id AND u.id = 3");
    ASSERT_TRUE(on);
    EXPECT_EQ(on->scans.at(1).pushed.size(), 1u);
    EXPECT_EQ(on->sql.find("r1.c0 ="), std::string::npos) << on->sql;
    // A FULL join pushes nothing.
    auto full = f.plan("SELECT t.id FROM t FULL JOIN u ON u.t_id = t.id AND u.id = 3");
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->scans.at(1).pushed.empty());
    // Conjuncts reading two relations, a subquery or an outer column are not offered.
    f.u->seen.clear();
    auto two = f.plan("SELECT id FROM u WHERE t_id = id AND id IN (SELECT id FROM t)");
    ASSERT_TRUE(two);
    EXPECT_EQ(f.u->seen.size(), 1u);
}

TEST(BinderPlacement, MarkersGoToTheScanOrStayAsTheirOwnCall) {
    Fixture f;
    (void)f.catalog.register_relation(std::make_shared<FakeRelation>(
        "docs", std::vector<plan::Field>{field("id", DataType::int64()),
                                         field("emb", DataType::fixed_size_list_float32(2))}));
    auto kept = f.plan("SELECT id FROM docs WHERE ann_search(emb, '[1, 2]', 3)");
    ASSERT_TRUE(kept) << to_string(kept.error());
    EXPECT_NE(kept->sql.find("rz$ann_search("), std::string::npos) << kept->sql;
    auto docs = std::make_shared<FakeRelation>(
        "docs", std::vector<plan::Field>{field("id", DataType::int64()),
                                         field("emb", DataType::fixed_size_list_float32(2))});
    docs->markers = true;
    (void)f.catalog.register_relation(docs);
    auto pushed = f.plan("SELECT id FROM docs WHERE ann_search(emb, '[1, 2]', 3)");
    ASSERT_TRUE(pushed) << to_string(pushed.error());
    EXPECT_EQ(pushed->sql, "SELECT r0.c0 AS c0 FROM temp.\"rz$t4\" AS r0 WHERE r0.rz$ref = ?1");
    ASSERT_EQ(pushed->scans[0].pushed.size(), 1u);
    EXPECT_EQ(std::get<plan::Call>(pushed->scans[0].pushed[0].node).args.size(), 3u);
    EXPECT_EQ(pushed->scans[0].projection, (std::vector<std::uint32_t>{0}));
}

TEST(BinderHoisting, OuterJoinedSelfJoinedAndCorrelatedReferencesAreMaterialised) {
    Fixture f;
    auto single = f.plan("SELECT id FROM t");
    ASSERT_TRUE(single);
    EXPECT_EQ(single->sql.find("MATERIALIZED"), std::string::npos);
    auto correlated = f.plan("SELECT id FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.t_id = t.id)");
    ASSERT_TRUE(correlated);
    EXPECT_EQ(correlated->sql,
              "WITH \"rz$m0\" AS MATERIALIZED (SELECT c1 FROM temp.\"rz$t2\" WHERE rz$ref = ?2) SELECT r0.c0 AS c0 "
              "FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1 AND (EXISTS (SELECT ?3 AS c0 FROM \"rz$m0\" AS r1 "
              "WHERE (r1.c1 = r0.c0)))");
    ASSERT_EQ(correlated->bindings.size(), 3u);
    EXPECT_EQ(correlated->bindings[1].kind, translate::Binding::Kind::ScanRef);
    EXPECT_EQ(correlated->bindings[1].scan, 1u);
    // A derived table or CTE in a join is materialised inside as well.
    auto derived = f.plan("WITH w AS (SELECT id FROM u) SELECT x.id FROM (SELECT id FROM t) AS x JOIN w ON w.id = x.id");
    ASSERT_TRUE(derived) << to_string(derived.error());
    EXPECT_NE(derived->sql.find("\"rz$m0\" AS MATERIALIZED (SELECT c0 FROM temp.\"rz$t2\""), std::string::npos)
        << derived->sql;
    EXPECT_NE(derived->sql.find("\"rz$m1\" AS MATERIALIZED (SELECT c0 FROM temp.\"rz$t1\""), std::string::npos)
        << derived->sql;
    // An inner join reads its relations in place; a count reads no column.
    auto count = f.plan("SELECT count(*) FROM t CROSS JOIN u");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->sql,
              "SELECT count(*) AS c0 FROM temp.\"rz$t1\" AS r0 JOIN temp.\"rz$t2\" AS r1 "
              "WHERE r0.rz$ref = ?1 AND r1.rz$ref = ?2");
    EXPECT_TRUE(count->scans[0].projection.empty());
    // Outer joins and a relation joined to itself read copies.
    for (const char* sql : {"SELECT t.id FROM t LEFT JOIN u ON u.t_id = t.id",
                            "SELECT a.id FROM t AS a JOIN t AS b ON b.id = a.id"}) {
        auto copied = f.plan(sql);
        ASSERT_TRUE(copied) << to_string(copied.error());
        EXPECT_NE(copied->sql.find("\"rz$m1\" AS MATERIALIZED (SELECT"), std::string::npos) << copied->sql;
    }
    // A count over copies keeps only the hidden reference.
    auto copied_count = f.plan("SELECT count(*) FROM t LEFT JOIN u ON TRUE");
    ASSERT_TRUE(copied_count);
    EXPECT_NE(copied_count->sql.find("(SELECT rz$ref FROM temp.\"rz$t1\""), std::string::npos) << copied_count->sql;
}

// Runs `body` on a thread with the stack statements run on, and waits for it.
void on_statement_stack(const std::function<void()>& body) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, kSqlThreadStackBytes), 0);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
}

TEST(BinderLimits, RefusedBeforeTranslation) {
    Fixture f;
    std::string columns = "SELECT ";
    for (int i = 0; i < 2001; ++i) columns += (i ? ", " : "") + std::string("id");
    EXPECT_EQ(f.error(columns + " FROM t"), "the number of result columns exceeds the SQL limit of 2000");

    std::string from = "SELECT 1 FROM t";
    for (int i = 0; i < 64; ++i) from += ", t";
    EXPECT_EQ(f.error(from), "the number of relations in one FROM exceeds the SQL limit of 64");

    std::string compound = "SELECT 1";
    for (int i = 0; i < 500; ++i) compound += " UNION ALL SELECT 1";
    EXPECT_EQ(f.error(compound), "the number of compound terms exceeds the SQL limit of 500");
    std::string fits = "SELECT 1";
    for (int i = 0; i < 499; ++i) fits += " UNION ALL SELECT 1";
    EXPECT_TRUE(f.plan(fits));

    std::string args = "SELECT glob(";
    for (int i = 0; i < 127; ++i) args += (i ? ", " : "") + std::string("id");
    EXPECT_EQ(f.error(args + ") FROM t"), "the argument count of glob exceeds the SQL limit of 126");

    // The limits hold on a statement's stack, for long operator chains and
    // for nesting at the parser's limit alike.
    on_statement_stack([&] {
        std::string deep = "SELECT ";
        for (int i = 0; i < 950; ++i) deep += "id + ";
        EXPECT_EQ(f.error(deep + "1 FROM t"), "the expression depth exceeds the SQL limit of 900");
        std::string shallow = "SELECT ";
        for (int i = 0; i < 800; ++i) shallow += "id + ";
        EXPECT_TRUE(f.plan(shallow + "1 FROM t"));
        std::string anded = "SELECT id FROM t WHERE ";
        for (int i = 0; i < 850; ++i) anded += "id > 1 AND ";
        EXPECT_TRUE(f.plan(anded + "id < 9"));
        // Up to and past the parser's nesting limit: planned, or refused by
        // the parser, never a crash.
        for (const char* open : {"(", "- ", "NOT ", "CAST("}) {
            for (int levels : {45, 99, 150}) {
                std::string nested = "SELECT ";
                std::string close;
                for (int i = 0; i < levels; ++i) {
                    nested += open;
                    if (std::string_view(open) == "(") close += ")";
                    if (std::string_view(open) == "CAST(") close += " AS BIGINT)";
                }
                const std::string_view inner = std::string_view(open) == "NOT " ? "id > 1" : "id";
                auto planned = f.plan(nested + std::string(inner) + close + " FROM t");
                if (levels == 45) {
                    // Forty-five negations or NOTs print as nested calls and
                    // parentheses that SQLite's parser stack cannot hold.
                    const std::string_view op(open);
                    if (op == "- " || op == "NOT ") {
                        ASSERT_FALSE(planned) << open;
                        EXPECT_EQ(to_string(planned.error()),
                                  "sqlite error: the expression depth exceeds the SQL limit of 900");
                    } else {
                        EXPECT_TRUE(planned) << open << ": " << to_string(planned.error());
                    }
                    continue;
                }
                if (!planned) {
                    // Refused by the parser's nesting limit, or by the depth
                    // SQLite's parser can hold.
                    const std::string text = to_string(planned.error());
                    EXPECT_TRUE(text.find("nested too deeply") != std::string::npos ||
                                text == "sqlite error: the expression depth exceeds the SQL limit of 900")
                        << open << levels << ": " << text;
                }
            }
        }
    });

    std::vector<plan::Field> wide;
    for (int i = 0; i < 2001; ++i) wide.push_back(field(fmt::format("c{}", i), DataType::int64()));
    (void)f.catalog.register_relation(std::make_shared<FakeRelation>("wide", wide));
    EXPECT_EQ(f.error("SELECT c0 FROM wide"), "the number of columns of table wide exceeds the SQL limit of 2000");
}

TEST(BinderProjection, AnUnsupportedColumnTypeFailsOnlyWhenRead) {
    Fixture f;
    (void)f.catalog.register_relation(std::make_shared<FakeRelation>(
        "narrow", std::vector<plan::Field>{field("id", DataType::int64()), field("small", DataType::int8()),
                                           field("big", DataType::uint64())}));
    auto ok = f.plan("SELECT id FROM narrow WHERE id > 1");
    ASSERT_TRUE(ok) << to_string(ok.error());
    EXPECT_EQ(ok->scans[0].projection, (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(f.error("SELECT * FROM narrow"), "unsupported column type Int8 for SQL projection");
    EXPECT_EQ(f.error("SELECT id FROM narrow WHERE big > 1"), "unsupported column type UInt64 for SQL projection");
}

QueryResult<binder::PreparedQuery> prepare(Fixture& f, const std::string& text) {
    auto statements = sql::parse_sql(text);
    EXPECT_TRUE(statements);
    const auto& p = std::get<sql::Prepare>((*statements)[0].node);
    return binder::bind_prepared(*p.statement->query(), f.catalog, p.data_types);
}

QueryResult<translate::Translation> execute(const binder::PreparedQuery& prepared, const std::string& text) {
    auto statements = sql::parse_sql(text);
    EXPECT_TRUE(statements);
    const auto& e = std::get<sql::Execute>((*statements)[0].node);
    auto bound = binder::bind_arguments(prepared, e.params);
    if (!bound) return tl::unexpected(bound.error());
    return translate::translate(std::move(*bound));
}

TEST(BinderPrepared, ParametersTakeDeclaredOrInferredTypes) {
    Fixture f;
    f.t->exact_columns = {0};
    auto p = prepare(f, "PREPARE q AS SELECT name FROM t WHERE id = $1 AND price > $2 AND name LIKE $3");
    ASSERT_TRUE(p) << to_string(p.error());
    EXPECT_EQ(p->parameter_types, (std::vector<DataType>{DataType::int64(), DataType::float64(), DataType::utf8()}));
    auto run = execute(*p, "EXECUTE q('7', 2, 'a%')");
    ASSERT_TRUE(run) << to_string(run.error());
    // Placement happens with the values: the Exact conjunct left the text.
    EXPECT_EQ(run->scans.at(0).pushed.size(), 1u);
    EXPECT_EQ(run->sql.find("r0.c0 ="), std::string::npos) << run->sql;
    std::vector<std::string> values;
    for (const auto& b : run->bindings) {
        if (b.kind == translate::Binding::Kind::Value && !std::holds_alternative<plan::Blob>(b.value.v)) {
            values.push_back(std::visit(
                [](const auto& v) -> std::string {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) return fmt::format("{}", v);
                    else if constexpr (std::is_same_v<T, std::string>) return v;
                    else return "?";
                },
                b.value.v));
        }
    }
    EXPECT_EQ(values, (std::vector<std::string>{"2", "a%"}));
    // The pushed conjunct holds the converted value.
    const auto& pushed = std::get<plan::Binary>(run->scans[0].pushed[0].node);
    EXPECT_EQ(std::get<std::int64_t>(std::get<plan::Literal>(pushed.right->node).value.v), 7);

    EXPECT_EQ(execute(*p, "EXECUTE q(1, 2)").error().text(), "prepared statement expects 3 arguments, got 2");
    EXPECT_EQ(execute(*p, "EXECUTE q('x', 2, 'a')").error().text(), "cannot convert 'x' to Int64");
    auto declared = prepare(f, "PREPARE d(INT) AS SELECT $1 + 1");
    ASSERT_TRUE(declared) << to_string(declared.error());
    EXPECT_EQ(declared->parameter_types, (std::vector<DataType>{DataType::int32()}));
    auto unknown = prepare(f, "PREPARE u AS SELECT $1");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "could not determine the type of parameter $1");
    EXPECT_EQ(f.error("SELECT $1"), "a parameter placeholder is not supported");
}

TEST(SessionCatalog, RegistrationReturnsTheDisplacedRelationAndSerialsAreNeverReused) {
    binder::SessionCatalog catalog;
    auto first = std::make_shared<FakeRelation>("a", std::vector<plan::Field>{field("x", DataType::int64())});
    auto second = std::make_shared<FakeRelation>("a", std::vector<plan::Field>{field("y", DataType::utf8())});
    EXPECT_EQ(catalog.register_relation(first), nullptr);
    std::uint64_t serial = catalog.find_exact("a")->serial;
    EXPECT_EQ(catalog.register_relation(second), first);
    EXPECT_GT(catalog.find_exact("a")->serial, serial);
    EXPECT_EQ(catalog.deregister("a"), second);
    EXPECT_EQ(catalog.find_exact("a"), nullptr);
    (void)catalog.register_relation(first);
    EXPECT_GT(catalog.find_exact("a")->serial, serial + 1);
}

}  // namespace
}  // namespace rerazuder::query::test
