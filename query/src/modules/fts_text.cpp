#include "query/src/modules/fts_text.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/include/values.h"
#include "platform/include/codec.h"
#include "query/src/modules/filter_helpers.h"
#include "query/src/parser/token.h"
#include "query/src/rewrite/sql_text.h"

namespace rerazuder::query::external {

namespace {

// The byte length of the white-space character at `pos`, or 0 when the
// character there is not white space.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
    std::size_t next = pos;
    (void)core::next_code_point(text, next);
    const std::string_view character = text.substr(pos, next - pos);
    return core::trim_unicode_whitespace(character).empty() ? character.size() : 0;
}

bool term_matches(const FtsTerm& term, std::string_view token) {
    return term.prefix ? token.starts_with(term.text) : token == term.text;
}

// What the query language reads before grouping: a term or a phrase, or an
// OR or NOT mark.
struct Entry {
    enum class Kind : std::uint8_t { Item, Or, Not };
    Kind kind = Kind::Item;
    std::optional<FtsQueryItem> item;
};

void push_word_terms(std::string_view word, const FtsDocsOptions& options, std::vector<Entry>& entries) {
    word = core::trim_unicode_whitespace(word);
    const bool prefix = options.prefix_queries && word.ends_with('*');
    while (word.ends_with('*')) word.remove_suffix(1);
    for (FtsToken& token : fts_tokenize(word, options)) {
        entries.push_back(Entry{Entry::Kind::Item, FtsTerm{std::move(token.text), prefix}});
    }
}

std::vector<Entry> query_entries(std::string_view text, const FtsDocsOptions& options) {
    std::vector<Entry> entries;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (const std::size_t blank = white_space_at(text, pos); blank > 0) {
            pos += blank;
            continue;
        }
        if (text[pos] == '"') {
            const std::size_t close = text.find('"', pos + 1);
            const std::size_t end = close == std::string_view::npos ? text.size() : close;
            std::vector<FtsToken> tokens = fts_tokenize(text.substr(pos + 1, end - pos - 1), options);
            if (!tokens.empty()) {
                FtsPhrase phrase;
                for (FtsToken& token : tokens) phrase.words.push_back(std::move(token.text));
                entries.push_back(Entry{Entry::Kind::Item, std::move(phrase)});
            }
            pos = close == std::string_view::npos ? text.size() : close + 1;
            continue;
        }
        std::size_t end = pos;
        while (end < text.size() && white_space_at(text, end) == 0) {
            std::size_t next = end;
            (void)core::next_code_point(text, next);
            end = next;
        }
        const std::string_view word = text.substr(pos, end - pos);
        pos = end;
        if (sql::iequals(word, "or")) {
            entries.push_back(Entry{Entry::Kind::Or, std::nullopt});
        } else if (sql::iequals(word, "not")) {
            entries.push_back(Entry{Entry::Kind::Not, std::nullopt});
        } else if (word.starts_with('-')) {
            entries.push_back(Entry{Entry::Kind::Not, std::nullopt});
            push_word_terms(word.substr(1), options, entries);
        } else {
            push_word_terms(word, options, entries);
        }
    }
    return entries;
}

DocumentNumbers intersect(const DocumentNumbers& a, const DocumentNumbers& b) {
    DocumentNumbers both;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
    return both;
}

DocumentNumbers unite(const DocumentNumbers& a, const DocumentNumbers& b) {
    DocumentNumbers either;
    either.reserve(a.size() + b.size());
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(either));
    return either;
}

// Whether a token of a document is one the query asks for: negated items
// are not looked at, and a phrase's words count one by one.
bool token_matches_query(std::string_view token, const FtsQuery& query) {
    for (const auto& group : query.groups) {
        for (const FtsQueryItem& item : group) {
            if (const auto* term = std::get_if<FtsTerm>(&item)) {
                if (term_matches(*term, token)) return true;
            } else {
                const auto& words = std::get<FtsPhrase>(item).words;
                if (std::find(words.begin(), words.end(), token) != words.end()) return true;
            }
        }
    }
    return false;
}

std::string fts_snippet(std::string_view text, std::span<const FtsToken> tokens, const std::vector<bool>& matching) {
    if (tokens.empty()) return {};
    std::size_t first = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (matching[i]) {
            first = i;
            break;
        }
    }
    std::vector<std::string> pieces;
    if (first >= 4) pieces.emplace_back("...");
    const std::size_t from = first >= 3 ? first - 3 : 0;
    const std::size_t to = std::min(first + 5, tokens.size());
    for (std::size_t i = from; i < to; ++i) {
        const std::string_view slice = text.substr(tokens[i].start, tokens[i].end - tokens[i].start);
        pieces.push_back(matching[i] ? "[" + std::string(slice) + "]" : std::string(slice));
    }
    if (first + 5 < tokens.size()) pieces.emplace_back("...");
    std::string snippet;
    for (const std::string& piece : pieces) {
        if (!snippet.empty()) snippet += ' ';
        snippet += piece;
    }
    return snippet;
}

std::string fts_highlight(std::string_view text, std::span<const FtsToken> tokens, const std::vector<bool>& matching) {
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t copied = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (!matching[i]) continue;
        out.append(text.substr(copied, tokens[i].start - copied));
        out += "<b>";
        out.append(text.substr(tokens[i].start, tokens[i].end - tokens[i].start));
        out += "</b>";
        copied = tokens[i].end;
    }
    out.append(text.substr(copied));
    return out;
}

core::Value text_value(std::string_view text) { return core::Value::bytes(std::vector<std::uint8_t>(text.begin(), text.end())); }

}  // namespace

void FtsIndex::add_document(std::uint32_t number, std::span<const FtsToken> tokens) {
    for (const FtsToken& token : tokens) {
        auto found = postings_.find(token.text);
        if (found == postings_.end()) found = postings_.emplace(token.text, FtsPostings{}).first;
        FtsPostings& postings = found->second;
        // Numbers ascend, so a document already listed is the last one.
        if (!postings.documents.empty() && postings.documents.back() == number) {
            ++postings.counts.back();
        } else {
            postings.documents.push_back(number);
            postings.counts.push_back(1);
        }
    }
}

const DocumentNumbers* FtsIndex::postings(std::string_view token) const {
    const auto found = postings_.find(token);
    return found == postings_.end() ? nullptr : &found->second.documents;
}

const FtsPostings* FtsIndex::counted_postings(std::string_view token) const {
    const auto found = postings_.find(token);
    return found == postings_.end() ? nullptr : &found->second;
}

DocumentNumbers FtsIndex::prefix_postings(std::string_view prefix) const {
    DocumentNumbers out;
    for (auto it = postings_.lower_bound(prefix); it != postings_.end() && it->first.starts_with(prefix); ++it) {
        out.insert(out.end(), it->second.documents.begin(), it->second.documents.end());
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string normalize_token(const FtsDocsOptions& options, std::string_view run) {
    return options.case_sensitive ? std::string(run) : rewrite::ascii_lowercase(run);
}

void fts_tokenize_into(std::string_view text, const FtsDocsOptions& options, std::vector<FtsToken>& tokens) {
    std::size_t kept = 0;
    split_token_runs(text, [&](const TokenRun& run) {
        if (kept == tokens.size()) tokens.emplace_back();
        FtsToken& token = tokens[kept];
        token.text.assign(run.text);
        if (!options.case_sensitive) {
            for (char& c : token.text) c = rewrite::ascii_lower(c);
        }
        if (token.text.size() < options.min_token_len) return;
        if (!options.stop_words.empty() && options.stop_words.contains(token.text)) return;
        token.start = run.start;
        token.end = run.end;
        ++kept;
    });
    tokens.resize(kept);
}

std::vector<FtsToken> fts_tokenize(std::string_view text, const FtsDocsOptions& options) {
    std::vector<FtsToken> tokens;
    fts_tokenize_into(text, options, tokens);
    return tokens;
}

std::optional<FtsQuery> parse_fts_query(std::string_view text, const FtsDocsOptions& options) {
    FtsQuery query;
    query.groups.emplace_back();
    bool negate_next = false;
    for (Entry& entry : query_entries(text, options)) {
        switch (entry.kind) {
        case Entry::Kind::Or:
            if (!query.groups.back().empty()) query.groups.emplace_back();
            negate_next = false;
            break;
        case Entry::Kind::Not:
            negate_next = true;
            break;
        case Entry::Kind::Item:
            (negate_next ? query.negated : query.groups.back()).push_back(std::move(*entry.item));
            negate_next = false;
            break;
        }
    }
    std::erase_if(query.groups, [](const auto& group) { return group.empty(); });
    if (query.groups.empty() && query.negated.empty()) return std::nullopt;
    return query;
}

std::optional<FtsQuery> translate_fts_filter(const plan::Expr& expr, const arrow::Schema& schema,
                                             const FtsDocsOptions& options) {
    const auto* binary = expr.as<plan::Binary>();
    if (binary == nullptr) return std::nullopt;
    if (binary->op == plan::BinaryOp::And) {
        auto left = translate_fts_filter(*binary->left, schema, options);
        if (!left) return std::nullopt;
        auto right = translate_fts_filter(*binary->right, schema, options);
        if (!right) return std::nullopt;
        return and_fts_queries(*left, *right);
    }
    if (binary->op != plan::BinaryOp::Eq) return std::nullopt;
    const plan::Expr* column = &*binary->left;
    const plan::Expr* literal = &*binary->right;
    if (literal->is<plan::ColumnRef>() && column->is<plan::Literal>()) std::swap(column, literal);
    const auto* ref = column->as<plan::ColumnRef>();
    if (ref == nullptr || !literal->is<plan::Literal>() || ref->column >= schema.size() ||
        schema.field(ref->column).name != "query") {
        return std::nullopt;
    }
    const std::optional<std::string> text = literal_as_text(*literal);
    if (!text) return std::nullopt;
    return parse_fts_query(*text, options);
}

FtsQuery and_fts_queries(const FtsQuery& a, const FtsQuery& b) {
    static const std::vector<std::vector<FtsQueryItem>> kOneEmptyGroup(1);
    const auto& left = a.groups.empty() ? kOneEmptyGroup : a.groups;
    const auto& right = b.groups.empty() ? kOneEmptyGroup : b.groups;
    FtsQuery out;
    for (const auto& x : left) {
        for (const auto& y : right) {
            std::vector<FtsQueryItem> group = x;
            group.insert(group.end(), y.begin(), y.end());
            out.groups.push_back(std::move(group));
        }
    }
    out.negated = a.negated;
    out.negated.insert(out.negated.end(), b.negated.begin(), b.negated.end());
    return out;
}

DocumentNumbers item_documents(const FtsIndex& index, const FtsQueryItem& item) {
    if (const auto* term = std::get_if<FtsTerm>(&item)) {
        if (term->prefix) return index.prefix_postings(term->text);
        const DocumentNumbers* postings = index.postings(term->text);
        return postings == nullptr ? DocumentNumbers{} : *postings;
    }
    const auto& words = std::get<FtsPhrase>(item).words;
    DocumentNumbers out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const DocumentNumbers* postings = index.postings(words[i]);
        if (postings == nullptr) return {};
        out = i == 0 ? *postings : intersect(out, *postings);
        if (out.empty()) break;
    }
    return out;
}

DocumentNumbers fts_candidates(const FtsIndex& index, const FtsQuery& query) {
    DocumentNumbers out;
    if (query.groups.empty()) {
        out.resize(index.documents());
        for (std::uint32_t n = 0; n < index.documents(); ++n) out[n] = n;
    }
    for (const auto& group : query.groups) {
        // A group without items, left by joining two negated-only queries,
        // selects nothing.
        DocumentNumbers documents;
        for (std::size_t i = 0; i < group.size(); ++i) {
            documents = i == 0 ? item_documents(index, group[i]) : intersect(documents, item_documents(index, group[i]));
            if (documents.empty()) break;
        }
        out = out.empty() ? std::move(documents) : unite(out, documents);
    }
    for (const FtsQueryItem& item : query.negated) {
        if (out.empty()) break;
        const DocumentNumbers excluded = item_documents(index, item);
        DocumentNumbers kept;
        std::set_difference(out.begin(), out.end(), excluded.begin(), excluded.end(), std::back_inserter(kept));
        out = std::move(kept);
    }
    return out;
}

double score_item(std::span<const FtsToken> tokens, const FtsQueryItem& item) {
    if (const auto* term = std::get_if<FtsTerm>(&item)) {
        return static_cast<double>(
            std::count_if(tokens.begin(), tokens.end(), [&](const FtsToken& t) { return term_matches(*term, t.text); }));
    }
    const auto& words = std::get<FtsPhrase>(item).words;
    if (words.size() > tokens.size()) return 0.0;
    std::size_t occurrences = 0;
    for (std::size_t at = 0; at + words.size() <= tokens.size(); ++at) {
        bool all = true;
        for (std::size_t k = 0; k < words.size() && all; ++k) all = tokens[at + k].text == words[k];
        if (all) ++occurrences;
    }
    return static_cast<double>(words.size() * occurrences);
}

std::optional<double> score_document(std::span<const FtsToken> tokens, const FtsQuery& query) {
    for (const FtsQueryItem& item : query.negated) {
        if (score_item(tokens, item) > 0) return std::nullopt;
    }
    if (query.groups.empty()) return 0.0;
    std::optional<double> best;
    for (const auto& group : query.groups) {
        double sum = 0;
        bool matches = true;
        for (const FtsQueryItem& item : group) {
            const double score = score_item(tokens, item);
            if (score <= 0) {
                matches = false;
                break;
            }
            sum += score;
        }
        if (matches && (!best || sum > *best)) best = sum;
    }
    return best;
}

bool scores_from_counts(const FtsQuery& query) {
    const auto exact = [](const FtsQueryItem& item) {
        const auto* term = std::get_if<FtsTerm>(&item);
        return term != nullptr && !term->prefix;
    };
    return std::all_of(query.negated.begin(), query.negated.end(), exact) &&
           std::all_of(query.groups.begin(), query.groups.end(),
                       [&](const auto& group) { return std::all_of(group.begin(), group.end(), exact); });
}

FtsCountScorer::FtsCountScorer(const FtsIndex& index, const FtsQuery& query) {
    for (const auto& group : query.groups) {
        std::vector<Cursor> cursors;
        for (const FtsQueryItem& item : group) cursors.push_back(Cursor{index.counted_postings(std::get<FtsTerm>(item).text)});
        groups_.push_back(std::move(cursors));
    }
}

std::optional<double> FtsCountScorer::score(std::uint32_t document) {
    if (groups_.empty()) return 0.0;
    std::optional<double> best;
    for (auto& group : groups_) {
        double sum = 0;
        bool matches = true;
        // Every cursor moves on, matching or not, so later documents find
        // them where they left off.
        for (Cursor& cursor : group) {
            std::uint32_t count = 0;
            if (cursor.postings != nullptr) {
                const DocumentNumbers& documents = cursor.postings->documents;
                while (cursor.at < documents.size() && documents[cursor.at] < document) ++cursor.at;
                if (cursor.at < documents.size() && documents[cursor.at] == document) count = cursor.postings->counts[cursor.at];
            }
            if (count == 0) matches = false;
            sum += count;
        }
        if (matches && (!best || sum > *best)) best = sum;
    }
    return best;
}

std::optional<std::string_view> fts_row_text(const ExternalRow& row, std::string& scratch) {
    const auto cell = row.find(kFtsTextColumn);
    if (cell == row.end() || cell->second.kind() != core::ValueKind::Bytes) return std::nullopt;
    const std::vector<std::uint8_t>& bytes = cell->second.as_bytes();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; });
    if (ascii || !platform::describe_invalid_utf8(bytes)) return text;
    scratch = core::utf8_lossy(text);
    return std::string_view(scratch);
}

void decorate_scored_fts_row(ExternalRow& row, const FtsQuery& query, std::string_view text,
                             std::span<const FtsToken> tokens, double score, FtsMarks marks) {
    // Both texts are made before the row changes: `text` may view its cell.
    std::optional<core::Value> snippet;
    std::optional<core::Value> highlight;
    if (marks.snippet || marks.highlight) {
        std::vector<bool> matching(tokens.size());
        for (std::size_t i = 0; i < tokens.size(); ++i) matching[i] = token_matches_query(tokens[i].text, query);
        if (marks.snippet) snippet = text_value(fts_snippet(text, tokens, matching));
        if (marks.highlight) highlight = text_value(fts_highlight(text, tokens, matching));
    }
    if (marks.rank) row[kFtsRankColumn] = core::Value::float64(score);
    if (snippet) row[kFtsSnippetColumn] = std::move(*snippet);
    if (highlight) row[kFtsHighlightColumn] = std::move(*highlight);
}

ExternalRow decorate_fts_row(ExternalRow row, const FtsQuery* query, const FtsDocsOptions& options,
                             std::optional<double> score) {
    for (std::uint16_t id = kFtsQueryColumn; id <= kFtsHighlightColumn; ++id) row.erase(id);
    if (!score) return row;
    if (query == nullptr) {
        row[kFtsRankColumn] = core::Value::float64(*score);
        return row;
    }
    std::string scratch;
    const std::string_view text = fts_row_text(row, scratch).value_or(std::string_view());
    const std::vector<FtsToken> tokens = fts_tokenize(text, options);
    decorate_scored_fts_row(row, *query, text, tokens, *score, FtsMarks{});
    return row;
}

}  // namespace rerazuder::query::external
