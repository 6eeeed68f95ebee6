// Statement -> SQLite text, bindings and output schema, over fake relations.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>

#include "query/src/translate/translator.h"
#include "query/tests/binder/fake_relation.h"

namespace rerazuder::query::test {
namespace {

using plan::DataType;

binder::SessionCatalog make_catalog() {
    binder::SessionCatalog catalog;
    (void)catalog.register_relation(std::make_shared<FakeRelation>(
        "t", std::vector<plan::Field>{field("id", DataType::int64()), field("name", DataType::utf8()),
                                      field("price", DataType::float64()), field("qty", DataType::int32()),
                                      field("amount", DataType::decimal128(10, 2)), field("flag", DataType::boolean()),
                                      field("born", DataType::date32())}));
    (void)catalog.register_relation(std::make_shared<FakeRelation>(
        "u", std::vector<plan::Field>{field("id", DataType::int64()), field("t_id", DataType::int64()),
                                      field("note", DataType::utf8())}));
    return catalog;
}

std::string binding_text(const translate::Binding& b) {
    if (b.kind == translate::Binding::Kind::ScanRef) return fmt::format("scan{}", b.scan);
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) return "NULL";
            else if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(v);
            else if constexpr (std::is_same_v<T, double>) {
                std::string text = fmt::format("{}", v);
                if (text.find_first_of(".en") == std::string::npos) text += ".0";
                return text;
            } else if constexpr (std::is_same_v<T, std::string>) return "'" + v + "'";
            else {
                std::string hex = "x";
                for (unsigned char c : v.bytes) hex += fmt::format("{:02x}", c);
                return hex;
            }
        },
        b.value.v);
}

std::string bindings_text(const translate::Translation& t) {
    std::string out;
    for (const auto& b : t.bindings) out += (out.empty() ? "" : " ") + binding_text(b);
    return out;
}

std::string schema_text(const plan::Schema& s) {
    std::string out;
    for (const auto& f : s.fields()) out += (out.empty() ? "" : ", ") + f.name + ":" + f.type.to_string();
    return out;
}

struct Case {
    const char* statement;
    const char* sql;
    const char* bindings;
    const char* schema;
};

const Case kCases[] = {
    {"SELECT id, name FROM t WHERE id > 1 ORDER BY name",
     "SELECT r0.c0 AS c0, r0.c1 AS c1 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1 AND (r0.c0 > ?2) ORDER BY r0.rz$n1 ASC, c1 ASC",
     "scan0 1",
     "id:Int64, name:Utf8"},
    {"SELECT * FROM u",
     "SELECT r0.c0 AS c0, r0.c1 AS c1, r0.c2 AS c2 FROM temp.\"rz$t2\" AS r0 WHERE r0.rz$ref = ?1",
     "scan0",
     "id:Int64, t_id:Int64, note:Utf8"},
    {"SELECT id AS k, id + 1, COUNT(*) FROM t GROUP BY id",
     "SELECT r0.c0 AS c0, rz$add(?3, r0.c0, ?2) AS c1, count(*) AS c2 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1 GROUP BY r0.c0",
     "scan0 1 x0585",
     "k:Int64, id + 1:Int64, count(*):Int64"},
    {"SELECT name FROM t WHERE id = '5'",
     "SELECT r0.c1 AS c0 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1 AND (r0.c0 = ?2)",
     "scan0 5",
     "name:Utf8"},
    {"SELECT id FROM t WHERE price = 1",
     "SELECT r0.c0 AS c0 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1 AND (r0.c2 = ?2)",
     "scan0 1.0",
     "id:Int64"},
    {"SELECT id FROM t WHERE amount = 1.5",
     "SELECT r0.c0 AS c0 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1 AND (r0.c4 = ?2)",
     "scan0 x80000000000000000000000000000096",
     "id:Int64"},
    {"SELECT id FROM t WHERE qty = id",
     "SELECT r0.c0 AS c0 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1 AND (r0.c3 = r0.c0)",
     "scan0",
     "id:Int64"},
    {"SELECT t.name, u.note FROM t JOIN u ON u.t_id = t.id",
     "SELECT r0.c1 AS c0, r1.c2 AS c1 FROM temp.\"rz$t1\" AS r0 JOIN temp.\"rz$t2\" AS r1 ON (r1.c1 = r0.c0) WHERE r0.rz$ref = ?1 AND r1.rz$ref = ?2",
     "scan0 scan1",
     "name:Utf8, note:Utf8"},
    {"SELECT * FROM t LEFT JOIN u USING (id)",
     "WITH \"rz$m0\" AS MATERIALIZED (SELECT c0, c1, c2, c3, c4, c5, c6 FROM temp.\"rz$t1\" WHERE rz$ref = ?1), \"rz$m1\" AS MATERIALIZED (SELECT c0, c1, c2 FROM temp.\"rz$t2\" WHERE rz$ref = ?2) SELECT r0.c0 AS c0, r0.c1 AS c1, r0.c2 AS c2, r0.c3 AS c3, r0.c4 AS c4, r0.c5 AS c5, r0.c6 AS c6, r1.c1 AS c7, r1.c2 AS c8 FROM \"rz$m0\" AS r0 LEFT JOIN \"rz$m1\" AS r1 ON (r0.c0 = r1.c0)",
     "scan0 scan1",
     "id:Int64, name:Utf8, price:Float64, qty:Int32, amount:Decimal128(10, 2), flag:Boolean, born:Date32, t_id:Int64, note:Utf8"},
    {"SELECT id FROM t UNION SELECT t_id FROM u ORDER BY 1 DESC",
     "SELECT r0.c0 AS c0 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1 UNION SELECT r1.c1 AS c0 FROM temp.\"rz$t2\" AS r1 WHERE r1.rz$ref = ?2 ORDER BY c0 DESC NULLS FIRST",
     "scan0 scan1",
     "id:Int64"},
    {"SELECT id FROM t INTERSECT ALL SELECT t_id FROM u",
     "SELECT c0 FROM (SELECT c0, row_number() OVER (PARTITION BY c0) AS \"rz$n\" FROM (SELECT r0.c0 AS c0 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1) INTERSECT SELECT c0, row_number() OVER (PARTITION BY c0) AS \"rz$n\" FROM (SELECT r1.c1 AS c0 FROM temp.\"rz$t2\" AS r1 WHERE r1.rz$ref = ?2))",
     "scan0 scan1",
     "id:Int64"},
    {"SELECT id FROM t MINUS SELECT t_id FROM u",
     "SELECT r0.c0 AS c0 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1 EXCEPT SELECT r1.c1 AS c0 FROM temp.\"rz$t2\" AS r1 WHERE r1.rz$ref = ?2",
     "scan0 scan1",
     "id:Int64"},
    {"SELECT (SELECT note FROM u WHERE u.t_id = t.id) FROM t",
     "WITH \"rz$m0\" AS MATERIALIZED (SELECT c1, c2 FROM temp.\"rz$t2\" WHERE rz$ref = ?2) SELECT (SELECT rz$single(?4, c0) FROM (SELECT r1.c2 AS c0 FROM \"rz$m0\" AS r1 WHERE (r1.c1 = r0.c0) LIMIT ?3)) AS c0 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1",
     "scan0 scan1 2 x0e",
     "(SELECT note FROM u WHERE u.t_id = t.id):Utf8"},
    {"SELECT id FROM t WHERE id IN (SELECT t_id FROM u) AND EXISTS (SELECT 1 FROM u)",
     "SELECT r0.c0 AS c0 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1 AND ((r0.c0 IN (SELECT r1.c1 AS c0 FROM temp.\"rz$t2\" AS r1 WHERE r1.rz$ref = ?2)) AND (EXISTS (SELECT ?4 AS c0 FROM temp.\"rz$t2\" AS r2 WHERE r2.rz$ref = ?3)))",
     "scan0 scan1 scan2 1",
     "id:Int64"},
    {"SELECT CASE WHEN id > 1 THEN 'big' ELSE NULL END FROM t",
     "SELECT CASE WHEN (r0.c0 > ?2) THEN ?3 ELSE ?4 END AS c0 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1",
     "scan0 1 'big' NULL",
     "CASE WHEN id > 1 THEN 'big' ELSE NULL END:Utf8"},
    {"SELECT CAST(name AS BIGINT), TRY_CAST(id AS DECIMAL(5,1)), name::int FROM t",
     "SELECT rz$cast(?3, r0.c1, ?2) AS c0, rz$try_cast(?5, r0.c0, ?4) AS c1, rz$cast(?7, r0.c1, ?6) AS c2 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1",
     "scan0 234881029 x0e 83952909 x05 234881028 x0e",
     "CAST(name AS BIGINT):Int64, TRY_CAST(id AS DECIMAL(5,1)):Decimal128(5, 1), name::INT:Int32"},
    {"SELECT id FROM t LIMIT 3, 10",
     "SELECT r0.c0 AS c0 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1 LIMIT ?2 OFFSET ?3",
     "scan0 10 3",
     "id:Int64"},
    {"SELECT id FROM t FETCH FIRST 2 ROWS ONLY",
     "SELECT r0.c0 AS c0 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1 LIMIT ?2",
     "scan0 2",
     "id:Int64"},
    {"SELECT DISTINCT name FROM t WHERE name LIKE 'a%' ESCAPE '!' AND name NOT ILIKE 'b%'",
     "SELECT DISTINCT r0.c1 AS c0 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1 AND (rz$like(?4, r0.c1, ?2, ?3) AND (NOT rz$ilike(?6, r0.c1, ?5)))",
     "scan0 'a%' '!' x0e8e8e 'b%' x0e8e",
     "name:Utf8"},
    // glob() takes the pattern first, so the operator's operands swap.
    {"SELECT name FROM t WHERE name GLOB 'a*'",
     "SELECT r0.c1 AS c0 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1 AND rz$glob(?3, ?2, r0.c1)",
     "scan0 'a*' x8e0e",
     "name:Utf8"},
    {"SELECT row_number() OVER (PARTITION BY name ORDER BY id DESC) FROM t",
     "SELECT row_number() OVER (PARTITION BY r0.c1 ORDER BY r0.c0 DESC NULLS FIRST) AS c0 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1",
     "scan0",
     "row_number() OVER (PARTITION BY name ORDER BY id DESC):Int64"},
    {"SELECT sum(id), avg(price), string_agg(name, ',' ORDER BY id) FROM t HAVING count(*) > 1",
     "SELECT sum(r0.c0) AS c0, avg(r0.c2) AS c1, rz$string_agg(?4, ?3, r0.c1, ?2, r0.c0) AS c2 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1 HAVING (count(*) > ?5)",
     "scan0 ',' x00 x0e8e05 1",
     "sum(id):Int64, avg(price):Float64, string_agg(name, ',' ORDER BY id):Utf8"},
    // Left-deep chains of one operator print flat; a right-nested operand
    // keeps its parentheses; checked integer chains become one call.
    {"SELECT id + id + id, name || name || name, price - price - (price - price) FROM t "
     "WHERE id > 1 OR id < 0 OR id = 5",
     "SELECT rz$add(?2, r0.c0, r0.c0, r0.c0) AS c0, (r0.c1 || r0.c1 || r0.c1) AS c1, (r0.c2 - r0.c2 - (r0.c2 - r0.c2)) AS c2 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1 AND ((r0.c0 > ?3) OR (r0.c0 < ?4) OR (r0.c0 = ?5))",
     "scan0 x050505 1 0 5",
     "id + id + id:Int64, name || name || name:Utf8, price - price - (price - price):Float64"},
    {"SELECT 9223372036854775807 + 1, -9223372036854775808, 1.5, TRUE, NULL, X'0aff', DATE '2024-01-02'",
     "SELECT rz$add(?3, ?1, ?2) AS c0, ?4 AS c1, ?5 AS c2, ?6 AS c3, ?7 AS c4, ?8 AS c5, ?9 AS c6",
     "9223372036854775807 1 x8585 -9223372036854775808 1.5 1 NULL x0aff 19724",
     "9223372036854775807 + 1:Int64, -9223372036854775808:Int64, 1.5:Float64, TRUE:Boolean, NULL:Null, X'0aff':Binary, DATE '2024-01-02':Date32"},
    {"VALUES (1, 'a'), (2.5, NULL)",
     "SELECT column1 AS c0, column2 AS c1 FROM (VALUES (?1, ?2), (?3, ?4))",
     "1.0 'a' 2.5 NULL",
     "column1:Float64, column2:Utf8"},
    {"WITH w AS (SELECT id FROM t) SELECT * FROM w",
     "WITH \"rz$w0\" AS (SELECT r0.c0 AS c0 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1) SELECT r1.c0 AS c0 FROM \"rz$w0\" AS r1",
     "scan0",
     "id:Int64"},
    {"SELECT id IS DISTINCT FROM 3, id IS NOT DISTINCT FROM NULL, id BETWEEN 1 AND 2 FROM t",
     "SELECT (r0.c0 IS NOT ?2) AS c0, (r0.c0 IS ?3) AS c1, (r0.c0 BETWEEN ?4 AND ?5) AS c2 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1",
     "scan0 3 NULL 1 2",
     "id IS DISTINCT FROM 3:Boolean, id IS NOT DISTINCT FROM NULL:Boolean, id BETWEEN 1 AND 2:Boolean"},
    {"SELECT id / 2, id % 2, price / 2, name || id FROM t",
     "SELECT rz$div(?3, r0.c0, ?2) AS c0, rz$modulo(?5, r0.c0, ?4) AS c1, rz$div(?7, r0.c2, ?6) AS c2, (r0.c1 || rz$cast(?9, r0.c0, ?8)) AS c3 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1",
     "scan0 2 x0585 2 x0585 2 x0c85 83886094 x05",
     "id / 2:Int64, id % 2:Int64, price / 2:Float64, name || id:Utf8"},
    {"SELECT count(*) FROM t",
     "SELECT count(*) AS c0 FROM temp.\"rz$t1\" AS r0 WHERE r0.rz$ref = ?1",
     "scan0",
     "count(*):Int64"},
};

// More shapes, checked to prepare (dumped when RZ_DUMP_CASES is set).
const char* const kMoreStatements[] = {
    "SELECT t.id, u.note, v.note FROM t JOIN u ON u.t_id = t.id LEFT JOIN u AS v ON v.id = u.id",
    "SELECT t.id FROM t RIGHT JOIN u ON u.t_id = t.id FULL JOIN u AS w ON w.id = t.id",
    "SELECT t.id FROM t JOIN (u JOIN u AS x ON x.id = u.id) ON u.t_id = t.id",
    "SELECT sum(price) OVER (ORDER BY id ROWS BETWEEN 2 PRECEDING AND CURRENT ROW), "
    "nth_value(name, 2) OVER w, lag(id, 1, 0) OVER w FROM t WINDOW w AS (ORDER BY id)",
    "SELECT id FROM t UNION ALL (SELECT t_id FROM u ORDER BY 1 LIMIT 1) INTERSECT SELECT id FROM u",
    "SELECT id FROM t EXCEPT ALL (SELECT t_id FROM u UNION SELECT id FROM u)",
    "SELECT name, count(DISTINCT id) FILTER (WHERE price > 1) FROM t GROUP BY ALL ORDER BY ALL",
    "SELECT * FROM (SELECT id, name FROM t) AS d (k, v) WHERE k = 1",
    "SELECT id FROM t WHERE id = ANY (SELECT t_id FROM u) AND id <> ALL (SELECT id FROM u)",
    "SELECT * FROM t NATURAL JOIN u",
    "SELECT name FROM t WHERE name ILIKE 'x' AND name GLOB 'a*'",
    "SELECT CAST(amount AS DOUBLE), CAST(price AS DECIMAL(12, 3)), CAST(flag AS TEXT), CAST(born AS TIMESTAMP) FROM t",
    "SELECT qty, -qty, qty * 2, price + qty FROM t WHERE qty IN (1, 2.0) AND born > '2024-01-01'",
    "SELECT id FROM t ORDER BY name DESC NULLS LAST, id NULLS FIRST LIMIT 2 OFFSET 1",
    "SELECT current_timestamp, current_date FROM t",
    "SELECT group_concat(name), string_agg(name, '-') FROM t",
    "SELECT DISTINCT ON (name) name, id FROM t ORDER BY name, price DESC",
    "SELECT name ~ 'a.', name !~* 'b', name REGEXP name FROM t",
    "SELECT id FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.t_id = t.id AND EXISTS "
    "(SELECT 1 FROM u AS v WHERE v.id = u.id AND v.t_id = t.id))",
    "SELECT id FROM t WHERE price > (SELECT avg(price) FROM t)",
    "SELECT name, count(*) FROM t GROUP BY name HAVING count(*) > (SELECT count(*) FROM u)",
    "WITH w AS (SELECT id FROM t) SELECT * FROM w AS a JOIN w AS b ON a.id = b.id",
    "SELECT * FROM (VALUES (1, 'a'), (2, 'b')) AS v (x, y) WHERE x > 1",
    "SELECT id FROM t WHERE id IN (SELECT id FROM t UNION SELECT t_id FROM u)",
    "SELECT id, rank() OVER (ORDER BY price) AS r FROM t ORDER BY r",
    "SELECT count(*) FROM t WHERE name IS NOT NULL AND flag IS TRUE AND NOT (id > 1 OR name = 'x')",
    "SELECT -price, +a.id FROM t AS a CROSS JOIN u AS b WHERE a.id = b.t_id",
    "SELECT DISTINCT ON (name) * FROM t",
    "SELECT id, name FROM t INTERSECT ALL SELECT t_id, note FROM u ORDER BY 2",
    "SELECT id FROM t ORDER BY id LIMIT 0",
    "SELECT (SELECT count(*) FROM u WHERE u.t_id = t.id) AS n, sum(price) OVER (PARTITION BY name) FROM t",
};

TEST(TranslationCases, MoreShapesTranslate) {
    auto catalog = make_catalog();
    bool dump = std::getenv("RZ_DUMP_CASES") != nullptr;
    for (const char* statement : kMoreStatements) {
        SCOPED_TRACE(statement);
        auto t = translate::plan_sql(statement, catalog);
        ASSERT_TRUE(t) << to_string(t.error());
        if (dump) fmt::print("STMT {}\nSQL {}\nBIND {}\n", statement, t->sql, bindings_text(*t));
    }
}

// Each statement's text, parameters and result schema: the thin road
// (projection, WHERE, literal coercion, ORDER BY with explicit NULL order),
// inner joins read in place and outer ones from materialised copies, set
// operations and their
// emulation, subqueries with rz$single, casts, LIMIT forms, windows,
// aggregates and checked arithmetic.
TEST(TranslationCases, TextBindingsAndSchema) {
    auto catalog = make_catalog();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.statement);
        auto t = translate::plan_sql(c.statement, catalog);
        ASSERT_TRUE(t) << to_string(t.error());
        EXPECT_EQ(t->sql, c.sql);
        EXPECT_EQ(bindings_text(*t), c.bindings);
        EXPECT_EQ(schema_text(t->output), c.schema);
    }
}

}  // namespace
}  // namespace rerazuder::query::test
