// libFuzzer target over the SQL tokenizer, parser and printer. Besides
// crashes and sanitizer reports it checks the printer's promise: printed text
// parses again and prints identically.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "query/src/parser/parser.h"
#include "query/src/parser/printer.h"
#include "query/src/parser/tokenizer.h"

namespace {

using namespace rerazuder::query::sql;

void check_round_trip(std::string_view sql, Dialect dialect) {
    (void)tokenize(sql, dialect);
    auto parsed = parse_sql(sql, dialect);
    if (!parsed) {
        return;
    }
    for (const Statement& statement : *parsed) {
        const std::string printed = to_sql(statement);
        auto reparsed = parse_sql(printed, dialect);
        if (!reparsed || reparsed->size() != 1 || to_sql(reparsed->front()) != printed) {
            std::fprintf(stderr, "round trip failed\ninput:   %.*s\nprinted: %s\nagain:   %s\n",
                         static_cast<int>(sql.size()), sql.data(), printed.c_str(),
                         reparsed ? (reparsed->size() == 1 ? to_sql(reparsed->front()).c_str() : "(not one statement)")
                                  : reparsed.error().to_string().c_str());
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view sql(reinterpret_cast<const char*>(data), size);
    check_round_trip(sql, Dialect::Generic);
    check_round_trip(sql, Dialect::PostgreSql);
    (void)parse_sql_each(sql, Dialect::Generic);
    return 0;
}
