/*
 * Writes identifier and string text back into SQL form by appending to the caller's buffer, which
 * is not cleared, so a prefix already there stays in front.
 */
#include "query/src/parser/quoting.h"

namespace rerazuder::query::sql {

void append_quoted(std::string& out, std::string_view value, char quote) {
    const char close = quote == '[' ? ']' : quote;
    out.push_back(quote);
    for (char c : value) {
        out.push_back(c);
        if (c == close) {
            // Only the closing character is doubled: a]b quoted with '[' becomes [a]]b], while a
            // '[' inside is written once.
            out.push_back(c);
        }
    }
    out.push_back(close);
}

void append_escaped_e_string(std::string& out, std::string_view value) {
    for (char c : value) {
        switch (c) {
            case '\'': out += "\\'"; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\0': out += "\\0"; break;
            default: out.push_back(c); break;
        }
    }
}

}  // namespace rerazuder::query::sql
