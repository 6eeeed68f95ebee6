#pragma once

// The text machinery of the fts_docs module: how a document's text becomes
// tokens, the inverted index over them, the full-text query language and
// how a query string (or the filters of a scan) becomes a query, which
// documents match a query and with what score, and the rank, snippet and
// highlight values of a matching row. Pure computation: nothing here is
// stored and nothing fails.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "query/src/arrow/schema.h"
#include "query/src/modules/module.h"
#include "query/src/plan/ir.h"

namespace rerazuder::query::external {

// The column ids of an fts_docs row: the stored doc_id and text, then the
// cells computed per scan.
inline constexpr std::uint16_t kFtsIdColumn = 1;
inline constexpr std::uint16_t kFtsTextColumn = 2;
inline constexpr std::uint16_t kFtsQueryColumn = 3;
inline constexpr std::uint16_t kFtsRankColumn = 4;
inline constexpr std::uint16_t kFtsSnippetColumn = 5;
inline constexpr std::uint16_t kFtsHighlightColumn = 6;

struct FtsDocsOptions {
    // Normalised tokens that are never kept.
    std::set<std::string, std::less<>> stop_words;
    // Shortest kept token, in bytes after normalisation; at least 1.
    std::uint64_t min_token_len = 1;
    // A query word ending in "*" matches every token that begins with it.
    bool prefix_queries = false;
    // When false, tokens are ASCII-lowercased.
    bool case_sensitive = false;
};

// A normalised token and the byte offsets of its run in the source text
// (end exclusive).
struct FtsToken {
    std::string text;
    std::size_t start = 0;
    std::size_t end = 0;
};

struct FtsTerm {
    std::string text;
    bool prefix = false;
};
// At least one word; adjacency is checked when scoring.
struct FtsPhrase {
    std::vector<std::string> words;
};
using FtsQueryItem = std::variant<FtsTerm, FtsPhrase>;

// A document matches when it matches every item of at least one group and
// none of the negated items. The parser never gives an empty group nor a
// query with both lists empty.
struct FtsQuery {
    std::vector<std::vector<FtsQueryItem>> groups;
    std::vector<FtsQueryItem> negated;
};

using DocumentNumbers = std::vector<std::uint32_t>;

// The ascending numbers of the documents that hold a token, each once,
// and per document its number of such tokens.
struct FtsPostings {
    DocumentNumbers documents;
    std::vector<std::uint32_t> counts;
};

// Token text to its postings, over documents 0 to count - 1.
class FtsIndex {
public:
    explicit FtsIndex(std::uint32_t documents) : documents_(documents) {}

    // Documents must be added in ascending number, each at most once.
    void add_document(std::uint32_t number, std::span<const FtsToken> tokens);

    std::uint32_t documents() const { return documents_; }
    // The postings of exactly that token; null when no document holds it.
    const DocumentNumbers* postings(std::string_view token) const;
    // The documents and counts of exactly that token; null as above.
    const FtsPostings* counted_postings(std::string_view token) const;
    // The ascending union of the postings of every token beginning with
    // `prefix` (itself included).
    DocumentNumbers prefix_postings(std::string_view prefix) const;

private:
    std::uint32_t documents_ = 0;
    std::map<std::string, FtsPostings, std::less<>> postings_;
};

// The run unchanged when case-sensitive, else A-Z lowered.
std::string normalize_token(const FtsDocsOptions& options, std::string_view run);

// The runs of ASCII letters and digits, normalised, without the short ones
// and the stop words.
std::vector<FtsToken> fts_tokenize(std::string_view text, const FtsDocsOptions& options);
// The same into `tokens`, cleared first: a caller tokenizing many texts
// keeps one list and its token buffers.
void fts_tokenize_into(std::string_view text, const FtsDocsOptions& options, std::vector<FtsToken>& tokens);

// None when the text yields no term, phrase or negated item.
std::optional<FtsQuery> parse_fts_query(std::string_view text, const FtsDocsOptions& options);

// `query` = text literal (either order; the column's qualifier is not looked
// at), or an AND of two such translations; none otherwise. The column
// references index `schema`.
std::optional<FtsQuery> translate_fts_filter(const plan::Expr& expr, const arrow::Schema& schema,
                                             const FtsDocsOptions& options);

// Every group of `a` joined with every group of `b` (a side without groups
// counts as one empty group); the negated items of both.
FtsQuery and_fts_queries(const FtsQuery& a, const FtsQuery& b);

DocumentNumbers item_documents(const FtsIndex& index, const FtsQueryItem& item);

// The documents worth scoring, ascending: the union over the groups of the
// intersection of their items' documents (every document without groups;
// an empty group gives none), less every negated item's documents.
DocumentNumbers fts_candidates(const FtsIndex& index, const FtsQuery& query);

double score_item(std::span<const FtsToken> tokens, const FtsQueryItem& item);

// None when the document does not match; else the best matching group's
// summed item scores (0 for a query of negated items only).
std::optional<double> score_document(std::span<const FtsToken> tokens, const FtsQuery& query);

// Whether every item of the query is a term without prefix: such a query
// scores its candidates from the index's counts alone.
bool scores_from_counts(const FtsQuery& query);

// score_document of such a query's candidates, taken in ascending order,
// from the counts of its terms: what tokenizing each candidate would give,
// since a candidate holds none of the negated terms.
class FtsCountScorer {
public:
    FtsCountScorer(const FtsIndex& index, const FtsQuery& query);
    std::optional<double> score(std::uint32_t document);

private:
    struct Cursor {
        const FtsPostings* postings = nullptr;
        std::size_t at = 0;
    };
    std::vector<std::vector<Cursor>> groups_;
};

// The row without its query, rank, snippet and highlight cells; with a
// score, the rank, and with a query as well the snippet and the highlight.
ExternalRow decorate_fts_row(ExternalRow row, const FtsQuery* query, const FtsDocsOptions& options,
                             std::optional<double> score);

// Which computed cells a decoration fills: a scan leaves out the ones its
// reader does not take.
struct FtsMarks {
    bool rank = true;
    bool snippet = true;
    bool highlight = true;
};

// The scored part of a decoration over a text and its tokens already at
// hand: the rank, and the snippet and highlight of the query's matches.
void decorate_scored_fts_row(ExternalRow& row, const FtsQuery& query, std::string_view text,
                             std::span<const FtsToken> tokens, double score, FtsMarks marks);

// The text of a row's text cell, invalid UTF-8 replaced (in `scratch`,
// which the result then views); none when the cell is missing or not
// Bytes.
std::optional<std::string_view> fts_row_text(const ExternalRow& row, std::string& scratch);

}  // namespace rerazuder::query::external
