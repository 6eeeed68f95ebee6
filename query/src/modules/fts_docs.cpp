#include "query/src/modules/fts_docs.h"

#include <utility>

#include "core/include/values.h"
#include "platform/include/codec.h"
#include "query/src/arrow/engine_to_arrow.h"
#include "query/src/modules/external_rows.h"
#include "query/src/modules/filter_helpers.h"
#include "query/src/modules/scan_finish.h"
#include "query/src/rewrite/sql_text.h"

namespace rerazuder::query::external {

namespace {

constexpr std::string_view kName = "fts_docs";

QueryResult<std::uint64_t> min_token_len_value(std::string_view value) {
    // A lone sign holds no digit at all, which reads as a bad digit rather
    // than as an empty number.
    auto parsed = value == "+" ? tl::unexpected(std::string_view("invalid digit found in string"))
                               : platform::parse_decimal_u64(value);
    if (!parsed) {
        return fail(QueryError::schema("fts_docs min_token_len " + core::quote_text(value) +
                                       " must be an integer: " + std::string(parsed.error())));
    }
    if (*parsed == 0) return fail(QueryError::schema("fts_docs min_token_len must be at least 1"));
    return *parsed;
}

QueryResult<void> apply_option(FtsDocsOptions& options, const std::string& name, std::string_view value) {
    if (name == "tokenizer") {
        // One tokenizer serves every accepted name.
        const std::string lowered = rewrite::ascii_lowercase(value);
        if (lowered != "ascii" && lowered != "unicode61" && lowered != "simple") {
            return fail(QueryError::schema("fts_docs tokenizer " + core::quote_text(lowered) + " is not supported"));
        }
        return {};
    }
    if (name == "stopwords") {
        options.stop_words.clear();
        std::size_t from = 0;
        while (from <= value.size()) {
            std::size_t bar = value.find('|', from);
            if (bar == std::string_view::npos) bar = value.size();
            const std::string_view word = core::trim_unicode_whitespace(value.substr(from, bar - from));
            if (!word.empty()) options.stop_words.insert(normalize_token(options, word));
            from = bar + 1;
        }
        return {};
    }
    if (name == "min_token_len") {
        auto length = min_token_len_value(value);
        if (!length) return fail(std::move(length.error()));
        options.min_token_len = *length;
        return {};
    }
    if (name == "prefix" || name == "prefix_queries" || name == "case_sensitive") {
        auto flag = parse_bool_option(value);
        if (!flag) return fail(std::move(flag.error()));
        (name == "case_sensitive" ? options.case_sensitive : options.prefix_queries) = *flag;
        return {};
    }
    return fail(QueryError::schema("fts_docs option " + core::quote_text(name) + " is not supported"));
}

core::ColumnDef fts_column(std::uint16_t id, std::string_view name, core::TypeKind kind) {
    return module_column(id, std::string(name), kind,
                         id == kFtsIdColumn ? core::ColumnFlags::kPrimaryKey : core::ColumnFlags::kNullable);
}

class FtsDocsExternalTable final : public ExternalTable {
public:
    FtsDocsExternalTable(core::Schema declared, std::vector<ExternalRow> rows, FtsDocsOptions options,
                         arrow::SchemaRef schema)
        : declared_(std::move(declared)),
          index_(static_cast<std::uint32_t>(rows.size())),
          rows_(std::move(rows)),
          options_(std::move(options)),
          schema_(std::move(schema)) {
        // The row budget keeps the count far below 2^32. What a query needs
        // of each document sits in one array and one text, so a candidate
        // costs no walk through its stored row.
        documents_.reserve(rows_.size());
        for (std::uint32_t n = 0; n < rows_.size(); ++n) {
            const auto id = rows_[n].find(kFtsIdColumn);
            Document document{.id = id == rows_[n].end() ? core::Value::null() : id->second};
            std::string scratch;
            if (const std::optional<std::string_view> text = fts_row_text(rows_[n], scratch)) {
                document.text_start = texts_.size();
                document.text_size = text->size();
                document.has_text = true;
                texts_.append(*text);
                index_.add_document(n, fts_tokenize(*text, options_));
            }
            documents_.push_back(std::move(document));
        }
    }

    std::string debug_form() const override { return "FtsDocsExternalTable { schema: .. }"; }
    arrow::SchemaRef schema() const override { return schema_; }

    QueryResult<ModuleScanPlan> plan(const ModuleScanRequest& request,
                                     const core::CancellationScope& scope) const override {
        if (auto checked = check_module_cancellation(scope); !checked) return fail(std::move(checked.error()));
        std::vector<FilterSupport> supports;
        for (const plan::Expr* expr : request.filter_exprs) {
            supports.push_back(translate_fts_filter(*expr, *schema_, options_) ? kFilterExact : kFilterUnsupported);
        }
        return build_module_plan(std::move(supports), std::nullopt, 1.0, false);
    }

    QueryResult<ModuleScanResult> scan(const ModuleScanRequest& request,
                                       const core::CancellationScope& scope) const override {
        if (auto checked = scan_checkpoint(&scope, 0); !checked) return fail(std::move(checked.error()));
        std::optional<FtsQuery> query;
        for (const plan::Expr* expr : request.filter_exprs) {
            std::optional<FtsQuery> translated = translate_fts_filter(*expr, *schema_, options_);
            if (!translated) continue;
            query = query ? and_fts_queries(*query, *translated) : std::move(*translated);
        }
        const std::vector<bool> read = read_columns(request);
        std::vector<ExternalRow> out;
        if (!query) {
            out.reserve(rows_.size());
            for (std::uint64_t n = 0; n < rows_.size(); ++n) {
                if (auto checked = scan_checkpoint(&scope, n); !checked) return fail(std::move(checked.error()));
                out.push_back(stored_cells(rows_[n], read));
            }
        } else {
            const FtsMarks marks{.rank = read[kFtsRankColumn], .snippet = read[kFtsSnippetColumn],
                                 .highlight = read[kFtsHighlightColumn]};
            const DocumentNumbers candidates = fts_candidates(index_, *query);
            out.reserve(candidates.size());
            // Without the text or its marks to show, a query of plain terms
            // needs no candidate's text at all.
            std::optional<FtsCountScorer> counts;
            if (!read[kFtsTextColumn] && !marks.snippet && !marks.highlight && scores_from_counts(*query)) {
                counts.emplace(index_, *query);
            }
            std::vector<FtsToken> tokens;
            for (std::uint64_t count = 0; count < candidates.size(); ++count) {
                if (auto checked = scan_checkpoint(&scope, count); !checked) return fail(std::move(checked.error()));
                prefetch_candidates(candidates, count, !counts);
                const std::uint32_t n = candidates[count];
                if (n >= documents_.size() || !documents_[n].has_text) continue;
                const Document& document = documents_[n];
                const std::string_view text =
                    counts ? std::string_view() : std::string_view(texts_).substr(document.text_start, document.text_size);
                if (!counts) fts_tokenize_into(text, options_, tokens);
                const std::optional<double> score = counts ? counts->score(n) : score_document(tokens, *query);
                if (!score) continue;
                ExternalRow row;
                if (read[kFtsIdColumn]) row.emplace(kFtsIdColumn, document.id);
                if (read[kFtsTextColumn]) row.emplace(kFtsTextColumn, rows_[n].at(kFtsTextColumn));
                decorate_scored_fts_row(row, *query, text, tokens, *score, marks);
                out.push_back(std::move(row));
            }
        }
        if (auto checked = scan_checkpoint(&scope, 0); !checked) return fail(std::move(checked.error()));
        auto batches = external_rows_to_batch(declared_.columns, out);
        if (!batches) return fail(query_error_as_execution_error(batches.error()));
        return finish_module_scan(schema_, std::move(*batches), request.projection, request.limit, &scope);
    }

private:
    // By column id: whether the scan's reader takes the column. The others
    // stay null in the batch, since the projection drops them anyway.
    std::vector<bool> read_columns(const ModuleScanRequest& request) const {
        std::vector<bool> read(kFtsHighlightColumn + 1, !request.projection.has_value());
        if (request.projection) {
            for (const std::uint32_t position : *request.projection) {
                if (position < declared_.columns.size() && declared_.columns[position].id < read.size()) {
                    read[declared_.columns[position].id] = true;
                }
            }
        }
        return read;
    }

    // Candidates lie far apart in memory, so each would wait for its own
    // cache misses: the entries a few candidates ahead, and their texts a
    // little nearer, are requested early so the waits overlap.
    void prefetch_candidates(const DocumentNumbers& candidates, std::size_t count, bool texts) const {
        constexpr std::size_t kEntriesAhead = 16;
        constexpr std::size_t kTextsAhead = 8;
        if (count + kEntriesAhead < candidates.size() && candidates[count + kEntriesAhead] < documents_.size()) {
            __builtin_prefetch(&documents_[candidates[count + kEntriesAhead]]);
        }
        if (texts && count + kTextsAhead < candidates.size() && candidates[count + kTextsAhead] < documents_.size()) {
            const Document& ahead = documents_[candidates[count + kTextsAhead]];
            if (ahead.has_text) __builtin_prefetch(texts_.data() + ahead.text_start);
        }
    }

    // The stored row's doc_id and text cells that the reader takes; a stored
    // row holds no computed cell.
    static ExternalRow stored_cells(const ExternalRow& stored, const std::vector<bool>& read) {
        ExternalRow row;
        for (const auto& [id, value] : stored) {
            if (id < kFtsQueryColumn && read[id]) row.emplace(id, value);
        }
        return row;
    }

    struct Document {
        // Null when the stored row lacks it, as the batch would read it.
        core::Value id;
        std::size_t text_start = 0;
        std::size_t text_size = 0;
        bool has_text = false;
    };

    core::Schema declared_;
    FtsIndex index_;
    std::vector<ExternalRow> rows_;
    // By document number; the decoded texts follow one another in `texts_`.
    std::vector<Document> documents_;
    std::string texts_;
    FtsDocsOptions options_;
    arrow::SchemaRef schema_;
};

class FtsDocsModule final : public ExternalModule {
public:
    std::string name() const override { return std::string(kName); }

    QueryResult<ModuleDeclaration> declare() const override {
        ModuleDeclaration declaration;
        declaration.schema.columns = {
            fts_column(1, "doc_id", core::TypeKind::Int64),    fts_column(2, "text", core::TypeKind::Bytes),
            fts_column(3, "query", core::TypeKind::Bytes),     fts_column(4, "rank", core::TypeKind::Float64),
            fts_column(5, "snippet", core::TypeKind::Bytes),   fts_column(6, "highlight", core::TypeKind::Bytes)};
        declaration.hidden_columns = {"query"};
        declaration.capabilities.writable = true;
        declaration.capabilities.deterministic = true;
        declaration.capabilities.trigger_safe = true;
        return declaration;
    }

    QueryResult<std::vector<ModuleIndex>> indexes(const ModuleContext& context,
                                                  const ExternalTableEntry& entry) const override {
        if (auto checked = context.check(); !checked) return fail(std::move(checked.error()));
        return std::vector<ModuleIndex>{ModuleIndex{.name = entry.name + "_fts_inverted", .columns = {2}, .unique = false}};
    }

    QueryResult<std::shared_ptr<const ExternalTable>> connect(const ModuleContext& context,
                                                              const ExternalTableEntry& entry) const override {
        if (auto checked = context.check(); !checked) return fail(std::move(checked.error()));
        auto options = read_fts_docs_options(entry.args);
        if (!options) return fail(std::move(options.error()));
        auto rows = load_external_rows(context, entry);
        if (!rows) return fail(std::move(rows.error()));
        return make_fts_docs_table(entry.declared_schema, std::move(*rows), std::move(*options));
    }

    QueryResult<std::vector<ExternalRow>> rows(const ModuleContext& context,
                                               const ExternalTableEntry& entry) const override {
        if (auto checked = context.check(); !checked) return fail(std::move(checked.error()));
        if (auto options = read_fts_docs_options(entry.args); !options) return fail(std::move(options.error()));
        return load_external_rows(context, entry);
    }

    QueryResult<std::string> encode(const ModuleContext& context, const ExternalTableEntry& entry,
                                    std::vector<ExternalRow> rows) const override {
        if (auto checked = context.check(); !checked) return fail(std::move(checked.error()));
        if (auto options = read_fts_docs_options(entry.args); !options) return fail(std::move(options.error()));
        // Query, rank, snippet and highlight are computed per scan; a row
        // written back from a scan never keeps them.
        for (ExternalRow& row : rows) {
            for (std::uint16_t id = kFtsQueryColumn; id <= kFtsHighlightColumn; ++id) row.erase(id);
        }
        if (auto valid = validate_external_rows(entry.declared_schema.columns, rows); !valid) {
            return fail(std::move(valid.error()));
        }
        return encode_external_rows(rows);
    }
};

}  // namespace

QueryResult<FtsDocsOptions> read_fts_docs_options(std::span<const core::ModuleArg> args) {
    FtsDocsOptions options;
    for (const core::ModuleArg& arg : args) {
        const std::string_view text = core::trim_unicode_whitespace(arg.text);
        if (text.empty()) continue;
        const std::size_t equals = text.find('=');
        const std::string name = rewrite::ascii_lowercase(core::trim_unicode_whitespace(text.substr(0, equals)));
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view("true") : core::trim_unicode_whitespace(text.substr(equals + 1));
        if (auto applied = apply_option(options, name, value); !applied) return fail(std::move(applied.error()));
    }
    return options;
}

std::shared_ptr<const ExternalTable> make_fts_docs_table(const core::Schema& declared, std::vector<ExternalRow> rows,
                                                         FtsDocsOptions options) {
    arrow::SchemaRef schema = arrow::arrow_schema_for_columns(declared.columns);
    return std::make_shared<const FtsDocsExternalTable>(declared, std::move(rows), std::move(options),
                                                        std::move(schema));
}

std::shared_ptr<const ExternalModule> make_fts_docs_module() { return std::make_shared<const FtsDocsModule>(); }

}  // namespace rerazuder::query::external
