#include "query/src/providers/source_limits.h"

#include <limits>
#include <variant>

#include <fmt/format.h>

#include "query/src/session/query_control.h"

namespace rerazuder::query::providers {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

bool all_valid(std::span<const std::uint8_t> validity, std::size_t rows) {
    if (validity.size() < (rows + 7) / 8) return false;
    for (std::size_t i = 0; i < rows / 8; ++i) {
        if (validity[i] != 0xFF) return false;
    }
    for (std::size_t r = rows / 8 * 8; r < rows; ++r) {
        if (!core::validity_bit(validity, r)) return false;
    }
    return true;
}

}  // namespace

std::uint64_t payload_bytes(const core::Value& value) {
    switch (value.kind()) {
        case core::ValueKind::Null: return 0;
        case core::ValueKind::Bool: return 1;
        case core::ValueKind::Int64:
        case core::ValueKind::Float64: return 8;
        case core::ValueKind::Bytes: return value.as_bytes().size();
        case core::ValueKind::Json: return value.as_json().size();
        case core::ValueKind::Embedding: return saturating_mul(value.as_embedding().size(), 4);
        case core::ValueKind::GeneratedEmbedding: return saturating_mul(value.as_generated_embedding().vector.size(), 4);
        case core::ValueKind::Decimal:
        case core::ValueKind::Uuid: return 16;
        case core::ValueKind::Interval: return 20;
    }
    return 0;
}

std::uint64_t cell_bytes(const core::Value& value) {
    const bool offset = value.kind() == core::ValueKind::Bytes || value.kind() == core::ValueKind::Json;
    return saturating_add(payload_bytes(value), offset ? 4 : 0);
}

SourceCounter SourceCounter::for_current_statement() {
    std::optional<RegisteredQuery> query;
    if (has_current_registered_query()) {
        auto current = current_registered_query();
        if (current) query = std::move(*current);
    }
    return SourceCounter(current_sql_limits(), std::move(query));
}

QueryResult<void> SourceCounter::checkpoint() const {
    if (!query_ || !query_->control) return {};
    return query_->control->query_checkpoint();
}

QueryError result_limit_exceeded(const QueryControl& control, std::string message) {
    ResultLimitExceeded error;
    error.query_id = control.query_id();
    error.commit = control.commit_progress().fields;
    error.completed_statements = control.completed_statements();
    error.statement_index = control.statement_index();
    error.message = std::move(message);
    return QueryError::of(std::move(error));
}

QueryError SourceCounter::limit_error(const char* resource, std::uint64_t requested, std::uint64_t limit,
                                      std::string message) const {
    if (query_ && query_->control) return result_limit_exceeded(*query_->control, std::move(message));
    return QueryError::core(core::Error::resource_limit_exceeded(resource, requested, limit));
}

QueryResult<void> SourceCounter::add_row(std::uint64_t bytes) {
    if (rows_ % 256 == 0 && !checkpoint_clear()) {
        if (auto live = checkpoint(); !live) return live;
    }
    rows_ = saturating_add(rows_, 1);
    if (rows_ > limits_.max_rows) {
        return fail(limit_error("SQL source rows", rows_, limits_.max_rows,
                                fmt::format("SQL source row limit exceeded ({} > {})", rows_, limits_.max_rows)));
    }
    bytes_ = saturating_add(bytes_, bytes);
    if (bytes_ > limits_.max_arrow_bytes) {
        return fail(limit_error("SQL source row bytes", bytes_, limits_.max_arrow_bytes,
                                fmt::format("SQL source row memory limit exceeded ({} > {} bytes)", bytes_,
                                            limits_.max_arrow_bytes)));
    }
    return {};
}

QueryResult<void> count_native_rows(SourceCounter& counter, const std::vector<core::NativeColumn>& columns,
                                    std::uint64_t unread_row_bytes) {
    if (columns.empty()) return {};
    const std::size_t rows = columns.front().rows();
    std::uint64_t fixed = unread_row_bytes;  // the bytes of every valid fixed-width cell of a row
    bool all_fixed_valid = true;
    for (const core::NativeColumn& column : columns) {
        switch (column.kind()) {
            case core::NativeKind::Int64:
            case core::NativeKind::Float64:
                fixed += 8;
                break;
            case core::NativeKind::Bool:
                fixed += 1;
                break;
            case core::NativeKind::Bytes:
                all_fixed_valid = false;
                break;
        }
        if (all_fixed_valid && !all_valid(column.validity(), rows)) all_fixed_valid = false;
    }
    for (std::size_t r = 0; r < rows; ++r) {
        std::uint64_t bytes = unread_row_bytes;
        if (all_fixed_valid) {
            bytes = fixed;
        } else {
            for (const core::NativeColumn& column : columns) {
                if (!column.is_valid(r)) continue;
                switch (column.kind()) {
                    case core::NativeKind::Int64:
                    case core::NativeKind::Float64:
                        bytes = saturating_add(bytes, 8);
                        break;
                    case core::NativeKind::Bool:
                        bytes = saturating_add(bytes, 1);
                        break;
                    case core::NativeKind::Bytes: {
                        const auto& values = std::get<core::NativeBytes>(column.storage());
                        bytes = saturating_add(bytes, saturating_add(values.offsets[r + 1] - values.offsets[r], 4));
                        break;
                    }
                }
            }
        }
        if (counter.add_row_quietly(bytes)) continue;
        if (auto counted = counter.add_row(bytes); !counted) return counted;
    }
    return {};
}

}  // namespace rerazuder::query::providers
