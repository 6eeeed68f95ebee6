#include "query/src/commands/secret_texts.h"

#include "query/src/rewrite/sql_text.h"

namespace rerazuder::query::commands {

namespace {

bool word_is(std::string_view& rest, std::string_view word) {
    rest = rewrite::trim_start(rest);
    if (rest.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = rest[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    if (rest.size() > word.size() && rest[word.size()] != ' ' && rest[word.size()] != '\t' &&
        rest[word.size()] != '\n' && rest[word.size()] != '\r') {
        return false;
    }
    rest.remove_prefix(word.size());
    return true;
}

}  // namespace

std::optional<std::string> redacted_account_text(std::string_view text) {
    std::string_view rest = text;
    if (!word_is(rest, "create") && !word_is(rest, "alter")) return std::nullopt;
    if (!word_is(rest, "user")) return std::nullopt;
    std::string out;
    out.reserve(text.size());
    bool quoted = false;
    for (char c : text) {
        if (c == '\'') {
            if (!quoted) out += "'***'";
            quoted = !quoted;
            continue;
        }
        if (!quoted) out.push_back(c);
    }
    return out;
}

std::string account_parse_message(std::string_view message) {
    if (const std::size_t found = message.find(", found "); found != std::string_view::npos) {
        message = message.substr(0, found);
    }
    if (message.find_first_of("'\"`") != std::string_view::npos || message.find("found") != std::string_view::npos) {
        return "invalid statement";
    }
    return std::string(message);
}

}  // namespace rerazuder::query::commands
