#include "query/src/modules/filter_helpers.h"

#include <algorithm>
#include <array>
#include <span>

#include "core/include/values.h"
#include "platform/include/codec.h"

namespace rerazuder::query::external {

namespace {

const plan::Literal* literal_of(const plan::Expr& expr) {
    const auto* literal = expr.as<plan::Literal>();
    if (literal == nullptr || literal->parameter || literal->value.is_null()) return nullptr;
    return literal;
}

std::optional<std::string> column_name(const plan::Expr& expr, const arrow::Schema& schema) {
    const auto* column = expr.as<plan::ColumnRef>();
    if (column == nullptr || column->column >= schema.size()) return std::nullopt;
    return schema.field(column->column).name;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::optional<std::string> literal_as_text(const plan::Expr& expr) {
    const plan::Literal* literal = literal_of(expr);
    if (literal == nullptr) return std::nullopt;
    const plan::TypeCode code = expr.type.code();
    if (code == plan::TypeCode::Utf8) {
        if (const auto* text = std::get_if<std::string>(&literal->value.v)) return *text;
        return std::nullopt;
    }
    if (code == plan::TypeCode::Binary) {
        const auto* blob = std::get_if<plan::Blob>(&literal->value.v);
        if (blob == nullptr) return std::nullopt;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(blob->bytes.data());
        if (platform::describe_invalid_utf8(std::span(bytes, blob->bytes.size()))) return std::nullopt;
        return blob->bytes;
    }
    return std::nullopt;
}

std::optional<double> literal_as_f64(const plan::Expr& expr) {
    const plan::Literal* literal = literal_of(expr);
    if (literal == nullptr) return std::nullopt;
    const plan::TypeCode code = expr.type.code();
    if (code == plan::TypeCode::Float32 || code == plan::TypeCode::Float64) {
        if (const auto* d = std::get_if<double>(&literal->value.v)) return *d;
        return std::nullopt;
    }
    const bool integer = plan::is_integer(expr.type);
    if (!integer) return std::nullopt;
    const auto* i = std::get_if<std::int64_t>(&literal->value.v);
    if (i == nullptr) return std::nullopt;
    // An unsigned value past 2^63 - 1 arrives wrapped below zero.
    if (code == plan::TypeCode::UInt64 && *i < 0) return std::nullopt;
    return static_cast<double>(*i);
}

std::optional<std::pair<std::string, double>> query_rect_filter(const plan::Expr& expr, const arrow::Schema& schema) {
    const auto* binary = expr.as<plan::Binary>();
    if (binary == nullptr || binary->op != plan::BinaryOp::Eq) return std::nullopt;
    const plan::Expr* column = &*binary->left;
    const plan::Expr* literal = &*binary->right;
    if (literal->is<plan::ColumnRef>() && column->is<plan::Literal>()) std::swap(column, literal);
    if (!column->is<plan::ColumnRef>() || !literal->is<plan::Literal>()) return std::nullopt;
    const std::optional<std::string> name = column_name(*column, schema);
    static constexpr std::array<std::string_view, 4> kNames = {"query_min_x", "query_max_x", "query_min_y",
                                                               "query_max_y"};
    if (!name || std::find(kNames.begin(), kNames.end(), *name) == kNames.end()) return std::nullopt;
    const std::optional<double> value = literal_as_f64(*literal);
    if (!value) return std::nullopt;
    return std::pair<std::string, double>(*name, *value);
}

std::vector<QueryRectangle> collect_rtree_rectangles(const std::vector<const plan::Expr*>& filters,
                                                     const arrow::Schema& schema) {
    static constexpr std::array<std::string_view, 4> kColumns = {"min_x", "max_x", "min_y", "max_y"};
    std::vector<QueryRectangle> out;
    for (const plan::Expr* filter : filters) {
        const auto* call = filter->as<plan::Call>();
        if (call == nullptr || call->kind != plan::FunctionKind::Scalar || !ascii_iequals(call->name, "rtree_intersects") ||
            call->args.size() != 8) {
            continue;
        }
        bool matches = true;
        std::array<double, 4> numbers{};
        for (std::size_t i = 0; i < 4 && matches; ++i) {
            const std::optional<std::string> name = column_name(call->args[i], schema);
            matches = name && *name == kColumns[i];
            const std::optional<double> number = literal_as_f64(call->args[4 + i]);
            matches = matches && number.has_value();
            if (matches) numbers[i] = *number;
        }
        if (matches) out.push_back(QueryRectangle{numbers[0], numbers[1], numbers[2], numbers[3]});
    }
    return out;
}

QueryResult<bool> parse_bool_option(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (std::string_view yes : {"1", "on", "yes", "true"}) {
        if (lowered == yes) return true;
    }
    for (std::string_view no : {"0", "no", "off", "false"}) {
        if (lowered == no) return false;
    }
    return fail(QueryError::schema("expected boolean option value, got " + core::quote_text(text)));
}

void split_token_runs(std::string_view text, const std::function<void(const TokenRun&)>& step) {
    // Bytes of a multi-byte character are never ASCII, so a byte walk finds
    // the same runs as a character walk.
    std::size_t start = 0;
    bool in_run = false;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool alnum = i < text.size() && ascii_alnum(text[i]);
        if (alnum && !in_run) {
            start = i;
            in_run = true;
        } else if (!alnum && in_run) {
            step(TokenRun{text.substr(start, i - start), start, i});
            in_run = false;
        }
    }
}

}  // namespace rerazuder::query::external
