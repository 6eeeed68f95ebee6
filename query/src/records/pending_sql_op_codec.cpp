#include "query/src/records/pending_sql_op_codec.h"

#include <type_traits>
#include <utility>

namespace rerazuder::query {
namespace {

using core::PendingSqlDelete;
using core::PendingSqlExternalState;
using core::PendingSqlOp;
using core::PendingSqlPut;
using core::PendingSqlTruncate;
using platform::BinaryReader;
using platform::CodecResult;

// The operation numbers of the encoded form, fixed apart from the order of
// the C++ alternatives.
enum class OpNumber : std::uint32_t { Put = 0, Delete = 1, Truncate = 2, ExternalState = 3 };
constexpr std::uint32_t kOpCount = 4;

template <class Sink>
void encode_into(const PendingSqlOp& op, Sink& out) {
    std::visit(
        [&](const auto& o) {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, PendingSqlPut>) {
                out.put_variant(static_cast<std::uint32_t>(OpNumber::Put));
                out.put_string(o.table);
                out.put_len(o.cells.size());
                for (const auto& [column, value] : o.cells) {
                    out.put_u16(column);
                    value.encode(out);
                }
            } else if constexpr (std::is_same_v<T, PendingSqlDelete>) {
                out.put_variant(static_cast<std::uint32_t>(OpNumber::Delete));
                out.put_string(o.table);
                out.put_u64(o.row_id);
            } else if constexpr (std::is_same_v<T, PendingSqlTruncate>) {
                out.put_variant(static_cast<std::uint32_t>(OpNumber::Truncate));
                out.put_string(o.table);
                out.put_u64(o.changes);
            } else {
                static_assert(std::is_same_v<T, PendingSqlExternalState>);
                out.put_variant(static_cast<std::uint32_t>(OpNumber::ExternalState));
                out.put_string(o.table);
                out.put_bytes(o.state);
                out.put_u64(o.changes);
            }
        },
        op);
}

template <class T>
tl::unexpected<platform::CodecError> fail(const CodecResult<T>& failed) {
    return tl::make_unexpected(failed.error());
}

CodecResult<core::RowCells> decode_cells(BinaryReader& in) {
    auto count = in.len();
    if (!count) return fail(count);
    core::RowCells cells;
    // The count may be damaged: room grows with the cells actually read.
    cells.reserve(platform::bounded_reserve_count<core::RowCells::value_type>(*count));
    for (std::size_t i = 0; i < *count; ++i) {
        auto column = in.u16();
        if (!column) return fail(column);
        auto value = core::Value::decode(in);
        if (!value) return fail(value);
        cells.emplace_back(*column, std::move(*value));
    }
    return cells;
}

}  // namespace

std::vector<std::uint8_t> encode_pending_sql_op(const PendingSqlOp& op) {
    return platform::encode_exact([&](auto& sink) { encode_into(op, sink); });
}

std::uint64_t pending_sql_op_encoded_size(const PendingSqlOp& op) {
    platform::BinarySizer sizer;
    encode_into(op, sizer);
    return sizer.size();
}

CodecResult<PendingSqlOp> decode_pending_sql_op(std::span<const std::uint8_t> bytes) {
    BinaryReader in(bytes);
    return decode_pending_sql_op(in);
}

CodecResult<PendingSqlOp> decode_pending_sql_op(BinaryReader& in) {
    auto number = in.variant(kOpCount);
    if (!number) return fail(number);
    // The name's length is checked against the bytes left before it is
    // copied, so a damaged length allocates nothing.
    auto table = in.string();
    CodecResult<PendingSqlOp> out = tl::make_unexpected(platform::CodecError::unexpected_end());
    if (!table) {
        out = fail(table);
    } else {
        switch (static_cast<OpNumber>(*number)) {
            case OpNumber::Put: {
                auto cells = decode_cells(in);
                out = cells ? CodecResult<PendingSqlOp>(PendingSqlPut{std::move(*table), std::move(*cells)})
                            : fail(cells);
                break;
            }
            case OpNumber::Delete: {
                auto row_id = in.u64();
                out = row_id ? CodecResult<PendingSqlOp>(PendingSqlDelete{std::move(*table), *row_id}) : fail(row_id);
                break;
            }
            case OpNumber::Truncate: {
                auto changes = in.u64();
                out = changes ? CodecResult<PendingSqlOp>(PendingSqlTruncate{std::move(*table), *changes})
                              : fail(changes);
                break;
            }
            case OpNumber::ExternalState: {
                // A view of bytes already present: copying it never reserves
                // more than the input holds.
                auto state = in.bytes();
                if (!state) {
                    out = fail(state);
                    break;
                }
                auto changes = in.u64();
                out = changes ? CodecResult<PendingSqlOp>(PendingSqlExternalState{
                                    std::move(*table), std::vector<std::uint8_t>(state->begin(), state->end()),
                                    *changes})
                              : fail(changes);
                break;
            }
        }
    }
    return out;
}

}  // namespace rerazuder::query
