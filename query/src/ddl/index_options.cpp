/*
 * Reads the WITH options of an index definition into the engine's option structure.
 * parse_index_options feeds each expression to one OptionReader, which checks the name against
 * what the index kind carries and stores the value, and then calls finish for the result. Product
 * quantization is assembled only in finish, since its parts may be written in any order. The first
 * option refused ends the reading with its error.
 */
#include "query/src/ddl/index_options.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "query/src/rewrite/sql_text.h"

namespace rerazuder::query::ddl {

namespace {

using core::IndexKind;

tl::unexpected<QueryError> refuse(std::string text) { return fail(QueryError::schema(std::move(text))); }

// A bare identifier, a single-quoted or a double-quoted string; else empty.
std::string option_word(const sql::Expr& value) {
    if (const auto* name = value.as<sql::Identifier>()) return name->value;
    if (const auto* literal = value.as<sql::Literal>(); literal && literal->kind == sql::LiteralKind::SingleQuoted) {
        return literal->value;
    }
    // An empty word matches none of the known choices, so word_option refuses it with its usual
    // message.
    return {};
}

// Decimal digits only, fitting 64 bits.
std::optional<std::uint64_t> option_integer(const sql::Expr& value) {
    const auto* literal = value.as<sql::Literal>();
    if (literal == nullptr || literal->kind != sql::LiteralKind::Number) return std::nullopt;
    const std::string& digits = literal->value;
    // Rejects forms such as 1.5 or 1e3, which are number literals but not plain digits.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    std::uint64_t out = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    // With digits alone left, this catches overflow: 18446744073709551615 is accepted, one more is
    // not.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return out;
}

// Holds the state of one WITH list. Call item for each option and finish once at the end, because
// finish moves the collected options out.
class OptionReader {
public:
    explicit OptionReader(IndexKind kind) : kind_(kind) {}

    QueryResult<void> item(const sql::Expr& e) {
        const auto* binary = e.as<sql::BinaryOp>();
        if (binary == nullptr || binary->op != sql::BinaryOperator::Eq) {
            return refuse("index WITH options must use name = integer");
        }
        const auto* left = binary->left->as<sql::Identifier>();
        if (left == nullptr) return refuse("index option name must be an identifier");
        // Option names ignore ASCII case, but the word values are compared as written: ALGORITHM =
        // 'hnsw' is accepted and algorithm = 'HNSW' is refused.
        const std::string name = rewrite::ascii_lowercase(left->value);
        // These two names take words only when the kind carries ANN options. For any other kind
        // they go on to the integer path, so algorithm = 'hnsw' is refused there as not being an
        // integer.
        if (takes(core::kAnnOptionsBit) && (name == "algorithm" || name == "quantization")) {
            return word_option(name, option_word(*binary->right));
        }
        const auto value = option_integer(*binary->right);
        if (!value) return refuse(fmt::format("index option {} must be an integer", left->value));
        return integer_option(name, *value);
    }

    QueryResult<core::IndexOptions> finish() {
        // Runs after all items, so num_subvectors may stand before or after quantization =
        // 'product'. With num_subvectors = 16 and no bits_per_subvector, the result is product(16,
        // 8).
        if (product_) {
            if (!num_subvectors_) return refuse("quantization = 'product' requires num_subvectors");
            ann().quantization = core::AnnQuantization::product(*num_subvectors_, bits_.value_or(8));
        }
        return std::move(options_);
    }

private:
    // Whether the kind's definitions carry the options member of `bit`.
    bool takes(uint8_t bit) const { return (core::index_kind_facts(kind_).options & bit) != 0; }

    // This accessor and the four below create their member on first use. A member left empty
    // therefore means that no option asked for it, and reading through an accessor just to look
    // would change the result. The nested ones go through ann(), so the outer member exists before
    // the inner one.
    core::AnnOptions& ann() {
        if (!options_.ann) options_.ann.emplace();
        return *options_.ann;
    }
    core::DiskAnnOptions& diskann() {
        if (!ann().diskann) ann().diskann.emplace();
        return *ann().diskann;
    }
    core::IvfOptions& ivf() {
        if (!ann().ivf) ann().ivf.emplace();
        return *ann().ivf;
    }
    core::ProductQuantizerOptions& product() {
        if (!ann().product) ann().product.emplace();
        return *ann().product;
    }
    core::MinHashOptions& minhash() {
        if (!options_.minhash) options_.minhash.emplace();
        return *options_.minhash;
    }

    QueryResult<void> word_option(const std::string& name, const std::string& word) {
        if (name == "algorithm") {
            if (word == "hnsw") {
                ann().algorithm = core::AnnAlgorithm::Hnsw;
            } else if (word == "diskann") {
                ann().algorithm = core::AnnAlgorithm::DiskAnn;
            } else if (word == "ivf") {
                ann().algorithm = core::AnnAlgorithm::Ivf;
            } else {
                return refuse("ANN algorithm must be 'hnsw', 'diskann', or 'ivf', got " + word);
            }
            return {};
        }
        if (word == "binary_sign" || word == "dense") {
            // A product choice made earlier stands.
            core::AnnOptions& options = ann();
            if (!product_) options.quantization = word == "dense" ? core::AnnQuantization::dense()
                                                                   : core::AnnQuantization::binary_sign();
        } else if (word == "product") {
            ann();
            // Only a flag is set, since the subvector count may not have been read yet. finish
            // then overwrites any dense or binary_sign choice, so product wins in either order.
            product_ = true;
        } else {
            return refuse("ANN quantization must be 'binary_sign', 'dense', or 'product', got " + word);
        }
        return {};
    }

    QueryResult<void> integer_option(const std::string& name, std::uint64_t value) {
        // The kind's first matching option group decides which names are known; a name not
        // returned from within its group falls through to the refusal at the end.
        if (takes(core::kAnnOptionsBit)) {
            if (name == "num_subvectors") {
                // Checked before the cast, which would otherwise wrap: 65535 is accepted, while
                // 65536 would become 0.
                if (value > std::numeric_limits<std::uint16_t>::max()) {
                    return refuse(fmt::format("num_subvectors must fit in u16, got {}", value));
                }
                num_subvectors_ = static_cast<std::uint16_t>(value);
                return {};
            }
            if (name == "bits_per_subvector") {
                // The same guard for eight bits, with 255 as the largest value accepted.
                if (value > std::numeric_limits<std::uint8_t>::max()) {
                    return refuse(fmt::format("bits_per_subvector must fit in u8, got {}", value));
                }
                bits_ = static_cast<std::uint8_t>(value);
                return {};
            }
            if (name == "m") return set(ann().m, value);
            if (name == "ef_construction") return set(ann().ef_construction, value);
            if (name == "ef_search") return set(ann().ef_search, value);
            if (name == "diskann_r") return set(diskann().r, value);
            if (name == "diskann_l") return set(diskann().l, value);
            if (name == "beam_width") return set(diskann().beam_width, value);
            if (name == "diskann_alpha") {
                // This option is capped instead of refused: 5000000000 is stored as 4294967295.
                const std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
                diskann().alpha = static_cast<std::uint32_t>(value > most ? most : value);
                return {};
            }
            if (name == "nlist") return set(ivf().nlist, value);
            if (name == "nprobe") return set(ivf().nprobe, value);
            if (name == "pq_training_samples") return set(product().training_samples, value);
            if (name == "pq_seed") return set(product().seed, value);
            if (name == "pq_rerank_factor") return set(product().rerank_factor, value);
        } else if (takes(core::kMinHashOptionsBit)) {
            if (name == "permutations") return set(minhash().permutations, value);
            if (name == "bands") return set(minhash().bands, value);
        } else if (takes(core::kLearnedRangeOptionsBit) && name == "epsilon") {
            // Starts from a fresh member each time; epsilon is the one option stored in it, so a
            // repeated epsilon simply leaves the last value.
            options_.learned_range.emplace();
            return set(options_.learned_range->epsilon, value);
        }
        return refuse(fmt::format("unsupported {} index option: {}", core::index_kind_name(kind_), name));
    }

    // Returns success so that each option above fits on one line. It applies no range check, and a
    // repeated option overwrites the earlier value.
    static QueryResult<void> set(std::uint64_t& field, std::uint64_t value) {
        field = value;
        return {};
    }

    IndexKind kind_;
    core::IndexOptions options_;
    // This flag and the two numbers below wait here until finish combines them.
    bool product_ = false;
    std::optional<std::uint16_t> num_subvectors_;
    std::optional<std::uint8_t> bits_;
};

}  // namespace

// An empty list gives options with no member set.
QueryResult<core::IndexOptions> parse_index_options(IndexKind kind, const std::vector<sql::Expr>& items) {
    OptionReader reader(kind);
    for (const sql::Expr& item : items) {
        if (auto read = reader.item(item); !read) return fail(std::move(read.error()));
    }
    return reader.finish();
}

}  // namespace rerazuder::query::ddl
