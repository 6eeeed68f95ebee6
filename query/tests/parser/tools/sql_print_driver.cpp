// Reads SQL text on standard input and prints, one line per statement, the
// statement as the printer writes it, or "ERROR: " and the parser's message.
// Exits 1 when any statement failed. "--postgres" selects that dialect.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "query/src/parser/parser.h"
#include "query/src/parser/printer.h"

int main(int argc, char** argv) {
    using namespace rerazuder::query::sql;
    Dialect dialect = Dialect::Generic;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--postgres") == 0) {
            dialect = Dialect::PostgreSql;
        } else {
            std::fprintf(stderr, "usage: %s [--postgres] < statements.sql\n", argv[0]);
            return 2;
        }
    }
    const std::string sql((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    int status = 0;
    for (const auto& statement : parse_sql_each(sql, dialect)) {
        if (statement) {
            std::cout << to_sql(*statement) << "\n";
        } else {
            std::cout << "ERROR: " << statement.error().to_string() << "\n";
            status = 1;
        }
    }
    return status;
}
