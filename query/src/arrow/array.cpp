#include "query/src/arrow/array.h"

#include <bit>

#include "platform/include/expected.h"

namespace rerazuder::query::arrow {
namespace {

using platform::invariant_failed;

std::size_t bitmap_bytes(std::size_t bits) { return (bits + 7) / 8; }

// Checks that the buffers cover `end` entries of the type's layout.
void check_layout(const ArrowType& type, std::size_t end, const std::vector<Buffer>& buffers,
                  const std::vector<ArrayRef>& children) {
    const Layout layout = type.layout();
    if (layout == Layout::NullOnly) {
        if (!buffers.empty() || !children.empty()) invariant_failed("a Null array holds no buffers");
        return;
    }
    const std::size_t want = layout == Layout::VarBinary ? 3 : layout == Layout::FixedList ? 1 : 2;
    if (buffers.size() != want) invariant_failed("array buffer count does not match its type");
    if (!buffers[0].empty() && buffers[0].size() < bitmap_bytes(end)) invariant_failed("validity bitmap too short");
    switch (layout) {
        case Layout::Bitmap:
            if (buffers[1].size() < bitmap_bytes(end)) invariant_failed("boolean values too short");
            break;
        case Layout::FixedWidth:
            if (buffers[1].size() < end * static_cast<std::size_t>(type.byte_width())) {
                invariant_failed("array values too short");
            }
            break;
        case Layout::VarBinary: {
            if (buffers[1].size() < (end + 1) * sizeof(std::int32_t)) invariant_failed("array offsets too short");
            const auto* o = buffers[1].data_as<std::int32_t>();
            if (o[end] < 0 || static_cast<std::size_t>(o[end]) > buffers[2].size()) {
                invariant_failed("array offsets pass the data");
            }
            break;
        }
        case Layout::FixedList:
            if (children.size() != 1 || children[0]->type() != ArrowType::float32() ||
                children[0]->length() < end * static_cast<std::size_t>(type.list_size())) {
                invariant_failed("fixed-size list child does not match its type");
            }
            break;
        case Layout::NullOnly: break;
    }
}

}  // namespace

std::size_t count_clear_bits(const std::uint8_t* bits, std::size_t offset, std::size_t length) {
    std::size_t set = 0;
    std::size_t i = offset;
    const std::size_t end = offset + length;
    while (i < end && (i & 7) != 0) set += bitmap_bit(bits, i++);
    while (i + 64 <= end) {
        std::uint64_t word;
        std::memcpy(&word, bits + i / 8, sizeof word);
        set += static_cast<std::size_t>(std::popcount(word));
        i += 64;
    }
    while (i < end) set += bitmap_bit(bits, i++);
    return length - set;
}

std::shared_ptr<Array> Array::allocate() {
    struct Made : Array {};
    return std::make_shared<Made>();
}

ArrayRef Array::make(ArrowType type, std::size_t length, std::size_t null_count, std::vector<Buffer> buffers,
                     std::vector<ArrayRef> children, std::size_t offset) {
    check_layout(type, offset + length, buffers, children);
    const std::uint8_t* validity = !buffers.empty() && !buffers[0].empty() ? buffers[0].data() : nullptr;
    const std::size_t expected = type.code() == TypeCode::Null ? length
                                 : validity == nullptr       ? 0
                                                             : count_clear_bits(validity, offset, length);
    if (null_count != expected) invariant_failed("array null count does not match its validity");
    auto array = allocate();
    array->type_ = type;
    array->length_ = length;
    array->offset_ = offset;
    array->null_count_ = null_count;
    array->buffers_ = std::move(buffers);
    array->children_ = std::move(children);
    array->validity_ = validity;
    return array;
}

ArrayRef Array::make_null(const ArrowType& type, std::size_t length) {
    const Layout layout = type.layout();
    if (layout == Layout::NullOnly) return make(type, length, length, {});
    std::vector<std::uint8_t> zeros(bitmap_bytes(length));
    Buffer validity = length == 0 ? Buffer() : Buffer::copy_of(zeros);
    switch (layout) {
        case Layout::Bitmap: return make(type, length, length, {validity, validity});
        case Layout::FixedWidth: {
            std::vector<std::uint8_t> values(length * static_cast<std::size_t>(type.byte_width()));
            return make(type, length, length, {validity, Buffer::copy_of(values)});
        }
        case Layout::VarBinary: {
            std::vector<std::int32_t> offsets(length + 1, 0);
            return make(type, length, length, {validity, Buffer::adopt(std::move(offsets)), Buffer()});
        }
        case Layout::FixedList: {
            ArrayRef child = make_null(ArrowType::float32(), length * static_cast<std::size_t>(type.list_size()));
            return make(type, length, length, {validity}, {std::move(child)});
        }
        case Layout::NullOnly: break;
    }
    invariant_failed("unknown array layout");
}

ArrayRef Array::slice(std::size_t offset, std::size_t length) const {
    if (offset > length_ || length > length_ - offset) invariant_failed("array slice out of range");
    const std::size_t start = offset_ + offset;
    const std::size_t nulls = type_.code() == TypeCode::Null ? length
                              : validity_ == nullptr         ? 0
                                                             : count_clear_bits(validity_, start, length);
    auto array = allocate();
    array->type_ = type_;
    array->length_ = length;
    array->offset_ = start;
    array->null_count_ = nulls;
    array->buffers_ = buffers_;
    array->children_ = children_;
    array->validity_ = validity_;
    return array;
}

bool arrays_equal(const Array& a, const Array& b) {
    if (a.type() != b.type() || a.length() != b.length() || a.null_count() != b.null_count()) return false;
    for (std::size_t i = 0; i < a.length(); ++i) {
        if (a.is_valid(i) != b.is_valid(i)) return false;
        if (!a.is_valid(i)) continue;
        switch (a.type().layout()) {
            case Layout::NullOnly: break;
            case Layout::Bitmap:
                if (a.bool_value(i) != b.bool_value(i)) return false;
                break;
            case Layout::FixedWidth: {
                const auto x = a.fixed_bytes(i);
                const auto y = b.fixed_bytes(i);
                if (!x.empty() && std::memcmp(x.data(), y.data(), x.size()) != 0) return false;
                break;
            }
            case Layout::VarBinary:
                if (a.text(i) != b.text(i)) return false;
                break;
            case Layout::FixedList: {
                const auto n = static_cast<std::size_t>(a.type().list_size());
                const std::size_t ai = (a.offset() + i) * n;
                const std::size_t bi = (b.offset() + i) * n;
                for (std::size_t k = 0; k < n; ++k) {
                    if (a.list_child().is_valid(ai + k) != b.list_child().is_valid(bi + k)) return false;
                }
                const auto x = a.list_values(i);
                const auto y = b.list_values(i);
                if (!x.empty() && std::memcmp(x.data(), y.data(), x.size_bytes()) != 0) return false;
                break;
            }
        }
    }
    return true;
}

}  // namespace rerazuder::query::arrow
