/*
 * Sorts the rows gathered for an ordered UPDATE or DELETE within fixed limits on rows, row bytes
 * and key bytes. ORDER BY items become column ids with a direction, and each gathered row is
 * admitted against the budget. Each cell then becomes a byte string whose plain comparison gives
 * the wanted order, so the sort needs no knowledge of types. The sort moves indexes instead of
 * rows and returns them as a permutation. Key taking and sorting both stop at regular checkpoints,
 * so a long statement can end early with the checkpoint's error.
 */
#include "query/src/router/ordered_dml.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/include/conditions.h"
#include "core/include/sql_reads.h"
#include "query/src/router/name_resolution.h"
#include "query/src/session/query_control.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {

namespace {

// Starts the key of every non-null value, so an empty byte string gets a one-byte key and still
// sorts after Null's empty key.
constexpr char kValueMarker = '\x01';

// The most significant byte goes first, because std::string compares from the front and by
// unsigned bytes; the other byte order would break numeric order.
void append_be(std::string& out, std::uint64_t bits) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((bits >> shift) & 0xFF));
}

// Flipping the sign bit orders two's complement integers as unsigned bytes.
std::uint64_t ordered_int(std::int64_t v) { return static_cast<std::uint64_t>(v) ^ (std::uint64_t{1} << 63); }

// Positive floats get the sign bit set, negative ones every bit flipped:
// unsigned order then follows numeric order. -0.0 is 0.0; every NaN sorts
// after +infinity.
std::uint64_t ordered_float(double v) {
    // All NaNs share the all-ones key, above the key of +infinity, 0xFFF0000000000000.
    if (std::isnan(v)) return std::numeric_limits<std::uint64_t>::max();
    // -0.0 compares equal to 0.0, so this assignment drops its sign and both zeros get one key.
    if (v == 0.0) v = 0.0;
    const auto bits = std::bit_cast<std::uint64_t>(v);
    // For example 1.0 is 0x3FF0000000000000 and becomes 0xBFF0000000000000, while -1.0 is
    // 0xBFF0000000000000 and becomes 0x400FFFFFFFFFFFFF, which is smaller. Flipping every bit also
    // puts negatives of larger magnitude first.
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

void append_bytes(std::string& out, const std::vector<std::uint8_t>& bytes) {
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

QueryResult<void> checkpoint(SqlSession& session, const RegisteredQuery& query, std::uint8_t event) {
    session.observer.notify(event);
    return query.control->query_checkpoint();
}

QueryError key_budget(std::uint64_t requested) {
    return QueryError::core(
        core::Error::resource_limit_exceeded("ordered DML sort key bytes", requested, kOrderedDmlKeyByteLimit));
}

}  // namespace

// An absent limit and one that cannot be read both come back as nullopt, so the result alone does
// not tell them apart. A negative number is a unary minus or carries a sign, and so is not read as
// a limit.
std::optional<std::uint64_t> parse_dml_limit(const std::optional<sql::Expr>& limit) {
    if (!limit) return std::nullopt;
    const sql::Expr* written = &*limit;
    // The parser reads "+3" as a unary plus over the digits.
    if (const auto* unary = written->as<sql::UnaryOp>(); unary && unary->op == sql::UnaryOperator::Plus) {
        written = &*unary->expr;
    }
    const auto* literal = written->as<sql::Literal>();
    if (literal == nullptr || literal->kind != sql::LiteralKind::Number) return std::nullopt;
    std::string_view digits = literal->value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // Rejects forms such as 1.5 or 1e3, which are number literals but not plain digits.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars reports a value past 64 bits as an error: 18446744073709551615 is read, one more
    // is not.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::vector<SortColumn> ordered_dml_sort_columns(const std::vector<sql::OrderByExpr>& items,
                                                 const core::Schema& schema) {
    std::vector<SortColumn> out;
    for (const sql::OrderByExpr& item : items) {
        const std::string* name = nullptr;
        if (const auto* ident = item.expr.as<sql::Identifier>()) {
            name = &ident->value;
        } else if (const auto* compound = item.expr.as<sql::CompoundIdentifier>(); compound && !compound->parts.empty()) {
            // For t.id the name is id; the qualifier is not compared with anything here.
            name = &compound->parts.back().value;
        }
        if (name == nullptr) continue;
        for (const core::ColumnDef& column : schema.columns) {
            if (column.name == *name) {
                // An item without a written direction sorts ascending, as does ASC; an explicit
                // DESC alone sets the flag.
                out.push_back(SortColumn{column.id, item.asc.has_value() && !*item.asc});
                break;
            }
        }
    }
    return out;
}

std::string ordered_dml_sort_key(const core::Value& value) {
    using core::ValueKind;
    std::string out;
    if (value.is_null()) return out;
    out.push_back(kValueMarker);
    switch (value.kind()) {
        case ValueKind::Bool: out.push_back(value.as_bool() ? '\x01' : '\x00'); break;
        case ValueKind::Int64: append_be(out, ordered_int(value.as_int64())); break;
        case ValueKind::Float64: append_be(out, ordered_float(value.as_float64())); break;
        case ValueKind::Decimal: {
            // Flipping the sign bit of the 128-bit integer orders negatives before positives, as
            // for 64-bit integers. The high half must be appended first.
            const auto bits = static_cast<unsigned __int128>(value.as_decimal()) ^ (static_cast<unsigned __int128>(1) << 127);
            append_be(out, static_cast<std::uint64_t>(bits >> 64));
            append_be(out, static_cast<std::uint64_t>(bits));
            break;
        }
        case ValueKind::Bytes: append_bytes(out, value.as_bytes()); break;
        case ValueKind::Json: append_bytes(out, value.as_json()); break;
        default: {
            // Uuid by its bytes; the kinds with no order of their own
            // (embeddings, intervals) by their index bytes: fixed, total.
            append_bytes(out, core::value_key_bytes(value));
            break;
        }
    }
    return out;
}

// Both key vectors need an entry for each sort column. The first column that differs decides, and
// rows equal on all columns give false both ways, as std::stable_sort requires. DESC swaps the
// test, so Null's empty key comes last there.
bool sort_keys_before(const std::vector<SortColumn>& columns, const std::vector<std::string>& a,
                      const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int c = a[i].compare(b[i]);
        if (c == 0) continue;
        return columns[i].descending ? c > 0 : c < 0;
    }
    return false;
}

// Call once per row before keeping it. A refused row leaves both counters as they were, since they
// change only after both checks pass.
QueryResult<void> OrderedGatherBudget::admit(const CellMap& cells) {
    const char* rows_name = update_ ? "ordered UPDATE matched rows" : "ordered DELETE matched rows";
    const char* bytes_name = update_ ? "ordered UPDATE matched row bytes" : "ordered DELETE matched row bytes";
    // Row 100,000 is admitted with rows_ at 99,999; the next one fails and is reported as 100,001.
    if (rows_ >= kOrderedDmlRowLimit) {
        return fail(QueryError::core(core::Error::resource_limit_exceeded(rows_name, rows_ + 1, kOrderedDmlRowLimit)));
    }
    core::Row row;
    row.columns = cells;
    // The saturating sum stops at the 64-bit maximum instead of wrapping to a small number that
    // would pass the limit check.
    const std::uint64_t bytes = core::saturating_add_u64(bytes_, core::row_set_byte_estimate(row));
    if (bytes > kOrderedDmlRowByteLimit) {
        return fail(QueryError::core(core::Error::resource_limit_exceeded(bytes_name, bytes, kOrderedDmlRowByteLimit)));
    }
    bytes_ = bytes;
    ++rows_;
    return {};
}

// Returns one key vector per row, in row order, even when no keys are taken: the permutation
// learns the number of rows from the size of this result.
QueryResult<std::vector<std::vector<std::string>>> ordered_dml_keys(SqlSession& session, const RegisteredQuery& query,
                                                                    const std::vector<SortColumn>& columns,
                                                                    const std::vector<const CellMap*>& rows) {
    // Without a key, or with one row, the rows keep their order: no key is taken.
    if (rows.size() < 2 || columns.empty()) return std::vector<std::vector<std::string>>(rows.size());
    std::vector<std::vector<std::string>> keys;
    if (auto checked = query.control->query_checkpoint(); !checked) return fail(std::move(checked.error()));
    // A fixed charge per row and per column comes before any cell bytes: two sort columns cost 72
    // a row, so 100,000 rows start at 7,200,000.
    const std::uint64_t per_row = 24 + 24 * static_cast<std::uint64_t>(columns.size());
    const std::uint64_t count = rows.size();
    // Dividing first tells whether per_row * count would overflow, without doing the
    // multiplication.
    if (count > std::numeric_limits<std::uint64_t>::max() / per_row) {
        return fail(key_budget(std::numeric_limits<std::uint64_t>::max()));
    }
    std::uint64_t total = per_row * count;
    if (total > kOrderedDmlKeyByteLimit) return fail(key_budget(total));
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i % 256 == 0) {
            if (auto checked = checkpoint(session, query, kEventInterruptCheck); !checked) {
                return fail(std::move(checked.error()));
            }
        }
        std::vector<std::string> row_keys;
        row_keys.reserve(columns.size());
        for (const SortColumn& column : columns) {
            const auto cell = rows[i]->find(column.column_id);
            if (cell == rows[i]->end()) {
                // A missing cell gets Null's empty key; leaving it out would shift the later keys
                // to the wrong columns.
                row_keys.emplace_back();
                continue;
            }
            // The charge is the size of the value's index bytes, and it is checked before the sort
            // key is built and stored.
            total = core::saturating_add_u64(total, core::value_key_bytes(cell->second).size());
            if (total > kOrderedDmlKeyByteLimit) return fail(key_budget(total));
            row_keys.push_back(ordered_dml_sort_key(cell->second));
        }
        keys.push_back(std::move(row_keys));
    }
    return keys;
}

// Entry k of the result is the index of the row that belongs at position k. The keys must be those
// taken for the same columns and rows.
QueryResult<std::vector<std::size_t>> ordered_dml_permutation(SqlSession& session, const RegisteredQuery& query,
                                                              const std::vector<SortColumn>& columns,
                                                              const std::vector<std::vector<std::string>>& keys) {
    const std::size_t n = keys.size();
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    // Returns the identity order before any key is read, which is what lets ordered_dml_keys hand
    // over empty key vectors in these cases.
    if (n < 2 || columns.empty()) return order;
    const auto before = [&](std::size_t a, std::size_t b) { return sort_keys_before(columns, keys[a], keys[b]); };
    // Each chunk is sorted in one uninterrupted call, so the chunk size bounds the work between
    // two checkpoints.
    for (std::size_t start = 0; start < n; start += kOrderedDmlSortChunk) {
        if (auto checked = checkpoint(session, query, kEventInterruptCheck); !checked) {
            return fail(std::move(checked.error()));
        }
        const std::size_t end = std::min(n, start + kOrderedDmlSortChunk);
        std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(start),
                         order.begin() + static_cast<std::ptrdiff_t>(end), before);
    }
    std::vector<std::size_t> buffer(n);
    std::uint64_t produced = 0;
    // Runs double in length with each pass. With 3,000 rows the first pass merges 0-1024 with
    // 1024-2048 and copies the short run from 2048; the second merges 0-2048 with 2048-3000; the
    // width of 4096 then ends the loop.
    for (std::size_t width = kOrderedDmlSortChunk; width < n; width *= 2) {
        for (std::size_t left = 0; left < n; left += 2 * width) {
            // Clamping to n leaves the right run short or empty at the end; an empty one makes the
            // merge a plain copy of the left run.
            const std::size_t mid = std::min(n, left + width);
            const std::size_t right = std::min(n, left + 2 * width);
            std::size_t i = left;
            std::size_t j = mid;
            for (std::size_t out = left; out < right; ++out) {
                // The counter runs on across merges and passes, so many short merges do not each
                // cause a checkpoint.
                if (produced++ % 256 == 0) {
                    if (auto checked = checkpoint(session, query, kEventInterruptCheck); !checked) {
                        return fail(std::move(checked.error()));
                    }
                }
                // On ties the left run's element goes first: stable.
                if (j >= right || (i < mid && !before(order[j], order[i]))) {
                    buffer[out] = order[i++];
                } else {
                    buffer[out] = order[j++];
                }
            }
        }
        // The merged output becomes the next pass's input, and after the last pass order holds the
        // result.
        order.swap(buffer);
    }
    return order;
}

}  // namespace rerazuder::query
