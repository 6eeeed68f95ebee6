// Parses and prints a mix of 10,000 statements per iteration; the
// statements/s counter is the figure to watch.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "query/src/parser/parser.h"
#include "query/src/parser/printer.h"

namespace {

using namespace rerazuder::query::sql;

// Builds 10,000 distinct texts before the timed loop by cycling through the shapes in kMix and
// putting each statement's index into its placeholders. Every iteration then parses each text and
// prints the parsed statement back to SQL. The printed sizes are summed so that the output has a
// consumer.
constexpr int kStatements = 10000;

// Each shape holds at least one placeholder, which keeps the texts distinct: i = 10 takes shape 10
// % 9 = 1 and becomes an INSERT with 10 as the id of both rows.
const char* const kMix[] = {
    "SELECT a, b AS c, t.* FROM t1 AS x JOIN t2 ON x.id = t2.id WHERE a > {} AND (b < 2 OR c IS NOT NULL) "
    "ORDER BY a DESC LIMIT 10",
    "INSERT INTO orders (id, customer, total) VALUES ({}, 'alice', 12.50), ({}, 'bob', 7) "
    "ON CONFLICT (id) DO UPDATE SET total = excluded.total",
    "UPDATE accounts SET balance = balance - {} WHERE id = 42 AND status IN ('open', 'frozen')",
    "DELETE FROM sessions WHERE expires_at < CURRENT_TIMESTAMP AND user_id = {}",
    "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < {}) SELECT count(*) FROM c",
    "SELECT customer, sum(total) FILTER (WHERE total > {}) OVER (PARTITION BY region ORDER BY day) FROM orders "
    "GROUP BY customer HAVING count(*) > 1",
    "CREATE TABLE IF NOT EXISTS t{} (id INTEGER PRIMARY KEY AUTO_INCREMENT, name VARCHAR(255) NOT NULL, "
    "price NUMERIC(10, 2) DEFAULT 0, CHECK (price >= 0))",
    "SELECT CASE WHEN a LIKE 'x%' THEN CAST(b AS TEXT) ELSE substring(c, 1, {}) END FROM t WHERE EXISTS "
    "(SELECT 1 FROM u WHERE u.id = t.id)",
    "SELECT tags[1], payload ->> 'k', U&'\\00e9t\\00e9' FROM events WHERE ids[{}] = 7 AND kind = B'0101'",
};

std::string replace_all(std::string text, const std::string& value) {
    // The search resumes at the start of the value just inserted, so a value containing the
    // placeholder would loop forever; the caller passes decimal digits.
    for (std::size_t pos = text.find("{}"); pos != std::string::npos; pos = text.find("{}", pos)) {
        text.replace(pos, 2, value);
    }
    return text;
}

void BM_SqlParseAndPrint(benchmark::State& state) {
    std::vector<std::string> statements;
    statements.reserve(kStatements);
    for (int i = 0; i < kStatements; ++i) {
        statements.push_back(replace_all(kMix[i % std::size(kMix)], std::to_string(i)));
    }
    std::size_t printed_bytes = 0;
    for (auto _ : state) {
        for (const std::string& sql : statements) {
            auto parsed = parse_sql(sql);
            if (!parsed) {
                // Returning here leaves the rate counter unset, so a failed parse yields no
                // partial figure.
                state.SkipWithError(parsed.error().to_string().c_str());
                return;
            }
            printed_bytes += to_sql(parsed->front()).size();
        }
    }
    benchmark::DoNotOptimize(printed_bytes);
    state.counters["statements/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kStatements, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_SqlParseAndPrint)->Unit(benchmark::kMillisecond);

}  // namespace
