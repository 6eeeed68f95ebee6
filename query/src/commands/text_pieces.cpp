#include "query/src/commands/text_pieces.h"

#include "query/src/rewrite/sql_text.h"

namespace rerazuder::query::commands {

namespace {

std::string_view strip_any(std::string_view text, std::string_view quotes) {
    while (!text.empty() && quotes.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
    while (!text.empty() && quotes.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string_view clean(std::string_view text) {
    text = rewrite::trim(text);
    while (!text.empty() && text.back() == ';') text.remove_suffix(1);
    return rewrite::trim(text);
}

std::string_view unquote(std::string_view text) { return strip_any(text, "'\""); }

std::string_view unquote_single(std::string_view text) { return strip_any(text, "'"); }

std::vector<std::string> split_quoted_list(std::string_view text) {
    std::vector<std::string> items;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        items.emplace_back(strip_any(rewrite::trim(item), "\""));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return items;
}

QueryResult<std::string_view> parse_single_quoted_literal(std::string_view text) {
    text = clean(text);
    if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') {
        return fail(QueryError::schema("expected single-quoted JSON"));
    }
    return text.substr(1, text.size() - 2);
}

}  // namespace rerazuder::query::commands
