// Statement -> SQLite text, bindings and output schema, over fake relations.

#include <gtest/gtest.h>

#include <fmt/format.h>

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
    {"SELECT id, name FROM t WHERE id > 1 ORDER BY name", "", "", ""},
    {"SELECT * FROM u", "", "", ""},
    {"SELECT id AS k, id + 1, COUNT(*) FROM t GROUP BY id", "", "", ""},
    {"SELECT name FROM t WHERE id = '5'", "", "", ""},
    {"SELECT id FROM t WHERE price = 1", "", "", ""},
    {"SELECT id FROM t WHERE amount = 1.5", "", "", ""},
    {"SELECT id FROM t WHERE qty = id", "", "", ""},
    {"SELECT t.name, u.note FROM t JOIN u ON u.t_id = t.id", "", "", ""},
    {"SELECT * FROM t LEFT JOIN u USING (id)", "", "", ""},
    {"SELECT id FROM t UNION SELECT t_id FROM u ORDER BY 1 DESC", "", "", ""},
    {"SELECT id FROM t INTERSECT ALL SELECT t_id FROM u", "", "", ""},
    {"SELECT id FROM t MINUS SELECT t_id FROM u", "", "", ""},
    {"SELECT (SELECT note FROM u WHERE u.t_id = t.id) FROM t", "", "", ""},
    {"SELECT id FROM t WHERE id IN (SELECT t_id FROM u) AND EXISTS (SELECT 1 FROM u)", "", "", ""},
    {"SELECT CASE WHEN id > 1 THEN 'big' ELSE NULL END FROM t", "", "", ""},
    {"SELECT CAST(name AS BIGINT), TRY_CAST(id AS DECIMAL(5,1)), name::int FROM t", "", "", ""},
    {"SELECT id FROM t LIMIT 3, 10", "", "", ""},
    {"SELECT id FROM t FETCH FIRST 2 ROWS ONLY", "", "", ""},
    {"SELECT DISTINCT name FROM t WHERE name LIKE 'a%' ESCAPE '!' AND name NOT ILIKE 'b%'", "", "", ""},
    {"SELECT row_number() OVER (PARTITION BY name ORDER BY id DESC) FROM t", "", "", ""},
    {"SELECT sum(id), avg(price), string_agg(name, ',' ORDER BY id) FROM t HAVING count(*) > 1", "", "", ""},
    {"SELECT 9223372036854775807 + 1, -9223372036854775808, 1.5, TRUE, NULL, X'0aff', DATE '2024-01-02'", "", "", ""},
    {"VALUES (1, 'a'), (2.5, NULL)", "", "", ""},
    {"WITH w AS (SELECT id FROM t) SELECT * FROM w", "", "", ""},
    {"SELECT id IS DISTINCT FROM 3, id IS NOT DISTINCT FROM NULL, id BETWEEN 1 AND 2 FROM t", "", "", ""},
    {"SELECT id / 2, id % 2, price / 2, name || id FROM t", "", "", ""},
    {"SELECT count(*) FROM t", "", "", ""},
};

TEST(TranslationCases, Dump) {
    auto catalog = make_catalog();
    for (const auto& c : kCases) {
        auto t = translate::plan_sql(c.statement, catalog);
        if (!t) {
            fmt::print("{}\n  ERROR {}\n", c.statement, to_string(t.error()));
            continue;
        }
        fmt::print("{}\n  SQL {}\n  BIND {}\n  OUT {}\n", c.statement, t->sql, bindings_text(*t), schema_text(t->output));
    }
}

}  // namespace
}  // namespace rerazuder::query::test
