#include "query/src/functions/aggregates.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/include/errors.h"
#include "query/src/functions/casts.h"

namespace rerazuder::query::functions {

namespace {

constexpr std::uint8_t kDescendingBit = 0x01;
constexpr std::uint8_t kNullsFirstBit = 0x02;
constexpr const char* kStringAggResource = "SQL string aggregate bytes";
// What a kept value costs beyond its bytes (its slot and key vector).
constexpr std::uint64_t kEntryOverhead = 32;

class SingleState final : public AggregateState {
public:
    QueryResult<void> step(const CallContext&, std::span<const SqlArg> args) override {
        if (seen_) return fail(QueryError::query_engine("scalar subquery returned more than one row"));
        seen_ = true;
        value_ = args.empty() ? SqlValue::null() : SqlValue::of(args[0]);
        return {};
    }

    QueryResult<SqlValue> finish(const CallContext&) override { return std::move(value_); }

private:
    bool seen_ = false;
    SqlValue value_;
};

// Storage classes in SQLite's order: NULL, numbers, text, blob; numbers
// compare by value across INTEGER and REAL.
int compare_keys(const SqlValue& a, const SqlValue& b) {
    const auto rank = [](SqlKind k) {
        switch (k) {
            case SqlKind::Null: return 0;
            case SqlKind::Int64:
            case SqlKind::Float64: return 1;
            case SqlKind::Text: return 2;
            case SqlKind::Blob: return 3;
        }
        return 0;
    };
    if (rank(a.kind()) != rank(b.kind())) return rank(a.kind()) < rank(b.kind()) ? -1 : 1;
    switch (a.kind()) {
        case SqlKind::Null: return 0;
        case SqlKind::Int64:
        case SqlKind::Float64: {
            if (a.kind() == SqlKind::Int64 && b.kind() == SqlKind::Int64) {
                return a.int64() < b.int64() ? -1 : (a.int64() > b.int64() ? 1 : 0);
            }
            const double x = a.kind() == SqlKind::Int64 ? static_cast<double>(a.int64()) : a.float64();
            const double y = b.kind() == SqlKind::Int64 ? static_cast<double>(b.int64()) : b.float64();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        case SqlKind::Text:
        case SqlKind::Blob: {
            const int c = a.bytes().compare(b.bytes());
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
    }
    return 0;
}

// A value joined by our text rule. The type constant carries no scale, so
// the translator hands decimals over as text already.
QueryResult<std::string> text_of(TypeCode code, const SqlArg& value) {
    if (code == TypeCode::Decimal128) {
        return fail(QueryError::query_engine("string_agg takes Decimal128 values as text"));
    }
    return value_text(CastType{code}, value);
}

class StringAggState final : public AggregateState {
public:
    QueryResult<void> step(const CallContext& call, std::span<const SqlArg> args) override {
        if (!keys_) {
            auto keys = decode_sort_spec(args.empty() || args[0].is_null() ? std::string_view() : args[0].bytes());
            if (!keys) return fail(std::move(keys.error()));
            keys_ = std::move(*keys);
        }
        if (args.size() < 2 || args[1].is_null()) return {};
        // The constant describes the arguments after it; one a byte short
        // leaves out the leading sort spec (a BLOB literal that is never read
        // through it), and the others' codes sit one place earlier.
        const std::size_t shift = call.types.size() + 1 == args.size() ? 1 : 0;
        const auto code = [&](std::size_t i) { return call.types.code(i - shift); };
        auto text = text_of(code(1), args[1]);
        if (!text) return fail(std::move(text.error()));
        Entry entry;
        entry.text = std::move(*text);
        // A NULL separator joins with nothing.
        if (args.size() > 2 && !args[2].is_null()) {
            auto separator = text_of(code(2), args[2]);
            if (!separator) return fail(std::move(separator.error()));
            entry.separator = std::move(*separator);
        }
        std::uint64_t cost = kEntryOverhead + entry.text.size() + entry.separator.size();
        for (std::size_t k = 3; k < args.size(); ++k) {
            entry.keys.push_back(SqlValue::of(args[k]));
            const SqlValue& key = entry.keys.back();
            cost += sizeof(SqlValue);
            if (key.kind() == SqlKind::Text || key.kind() == SqlKind::Blob) cost += key.bytes().size();
        }
        bytes_ += cost;
        if (bytes_ > call.execution.value_byte_limit) {
            return fail(QueryError::core(
                core::Error::resource_limit_exceeded(kStringAggResource, bytes_, call.execution.value_byte_limit)));
        }
        entries_.push_back(std::move(entry));
        return {};
    }

    QueryResult<SqlValue> finish(const CallContext&) override {
        if (entries_.empty()) return SqlValue::null();
        if (keys_ && !keys_->empty()) {
            const std::vector<SortKeySpec>& keys = *keys_;
            std::stable_sort(entries_.begin(), entries_.end(), [&keys](const Entry& a, const Entry& b) {
                for (std::size_t k = 0; k < keys.size(); ++k) {
                    const SqlValue& x = k < a.keys.size() ? a.keys[k] : kNull;
                    const SqlValue& y = k < b.keys.size() ? b.keys[k] : kNull;
                    if (x.is_null() != y.is_null()) return x.is_null() == keys[k].nulls_first;
                    const int c = compare_keys(x, y);
                    if (c != 0) return keys[k].descending ? c > 0 : c < 0;
                }
                return false;
            });
        }
        // Each value after the first is preceded by the separator of its row.
        std::string out = std::move(entries_.front().text);
        for (std::size_t i = 1; i < entries_.size(); ++i) {
            out += entries_[i].separator;
            out += entries_[i].text;
        }
        return SqlValue::text(std::move(out));
    }

private:
    struct Entry {
        std::string text;
        std::string separator;
        std::vector<SqlValue> keys;
    };
    static inline const SqlValue kNull{};

    std::optional<std::vector<SortKeySpec>> keys_;
    std::vector<Entry> entries_;
    std::uint64_t bytes_ = 0;
};

}  // namespace

std::string encode_sort_spec(std::span<const SortKeySpec> keys) {
    std::string bytes;
    bytes.reserve(keys.size());
    for (const SortKeySpec& key : keys) {
        bytes.push_back(static_cast<char>((key.descending ? kDescendingBit : 0) | (key.nulls_first ? kNullsFirstBit : 0)));
    }
    return bytes;
}

QueryResult<std::vector<SortKeySpec>> decode_sort_spec(std::string_view bytes) {
    std::vector<SortKeySpec> keys;
    keys.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        if ((byte & ~(kDescendingBit | kNullsFirstBit)) != 0) {
            return fail(QueryError::query_engine("malformed sort specification"));
        }
        keys.push_back(SortKeySpec{(byte & kDescendingBit) != 0, (byte & kNullsFirstBit) != 0});
    }
    return keys;
}

std::unique_ptr<AggregateState> make_single_state() { return std::make_unique<SingleState>(); }
std::unique_ptr<AggregateState> make_string_agg_state() { return std::make_unique<StringAggState>(); }

}  // namespace rerazuder::query::functions
