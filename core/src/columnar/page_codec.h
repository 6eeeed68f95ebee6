#pragma once

// The bytes of one column page: an algo byte (encoding, compression and the
// payload's byte order) followed by the body. A page stores neither its row
// count nor its type; the decoders are given both.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/columnar/native_column.h"
#include "core/src/error.h"
#include "core/src/type_id.h"
#include "core/src/value.h"

namespace rerazuder::core {

// Bit 3 of the algo byte: the payload's integers are little-endian.
inline constexpr uint8_t kPageLittleEndianFlag = 0x08;
inline constexpr uint8_t kPageAlgoPlain = 0;
inline constexpr uint8_t kPageAlgoZstdPlain = 1;
inline constexpr uint8_t kPageAlgoZstdDict = 2;
inline constexpr uint8_t kPageAlgoMax = 6;

// Codec hints: 0 no compression; 1 compression, dictionary allowed; any other
// value compression without a dictionary.
inline constexpr uint8_t kCodecHintNone = 0;
inline constexpr uint8_t kCodecHintDictionary = 1;
inline constexpr uint8_t kCodecHintPlain = 6;

// How a compressed payload longer than a frame is written. One frame is the
// cheapest to write; frames of kZstdFrameBytes cost about twice the
// compression work but let a reader of a few rows inflate only the frames
// holding theirs. Writers a caller waits on take one frame; runs written in
// the background, read many times after, take the frames.
enum class PageFraming : uint8_t { OneFrame, PointReadFrames };

Result<std::vector<uint8_t>> encode_page(const TypeId& type, std::span<const Value> values, uint8_t codec_hint,
                                         PageFraming framing = PageFraming::OneFrame);
// The same page from values held elsewhere (cells of rows): a pointer per
// row, a null pointer a null row.
Result<std::vector<uint8_t>> encode_page_refs(const TypeId& type, std::span<const Value* const> values,
                                              uint8_t codec_hint, PageFraming framing = PageFraming::OneFrame);
// The same page of a byte-string column (with a dictionary or not), from
// its cells' bytes read in place: a span per row, of null data for a null
// row.
Result<std::vector<uint8_t>> encode_bytes_page(const TypeId& type, std::span<const std::span<const uint8_t>> cells,
                                               uint8_t codec_hint, PageFraming framing = PageFraming::OneFrame);

// The same plain page of a column of 64-bit slots (the Int64 kinds of eight
// bytes, Float64) from each row's bits, a row whose `present` is 0 a null:
// a page of a load's numbers is made with no value per cell.
Result<std::vector<uint8_t>> encode_words_page(const TypeId& type, std::span<const uint64_t> bits,
                                               std::span<const uint8_t> present, uint8_t codec_hint,
                                               PageFraming framing = PageFraming::OneFrame);
// Whether encode_words_page takes a column of `type`.
bool has_words_page(const TypeId& type);

// Whether the calling thread keeps its page buffers from one page to the
// next (it does unless told otherwise). A thread writing a commit's large
// run does not: the buffers it would keep stay resident beside the load's
// rows for the rest of the commit.
void keep_page_scratch(bool keep);

// Why a page was not decoded.
enum class PageDecodeErrorKind : uint8_t {
    // The page is damaged, does not hold `rows` rows, or decodes past a limit.
    Unreadable,
    // The column type has no layout in the form asked for; a type without a
    // native form still decodes as values.
    UnsupportedType,
};

struct PageDecodeError {
    PageDecodeErrorKind kind;
    Error error;
};

template <class T>
using PageResult = tl::expected<T, PageDecodeError>;

// One decoder with two output forms. Both check a page the same way and
// refuse one that holds fewer slots, offsets or indexes than `rows` (a
// dictionary page short of indexes: InvalidArgument "dict index_count < n");
// some refusal texts differ between the forms.
Result<std::vector<Value>> decode_page_values(const TypeId& type, std::span<const uint8_t> page, uint64_t rows);
// Pages either form has checked in this process (inflating a compressed
// one), kept for diagnostics: what a reader costs in pages.
std::uint64_t decoded_page_count();
// Only Bool, the Int64 kinds, Float64 and the variable-width types.
Result<NativeColumn> decode_page_native(const TypeId& type, std::span<const uint8_t> page, uint64_t rows);
// Rows of a page in the native form from its row `first_row` on.
struct NativePagePart {
    uint64_t first_row = 0;
    NativeColumn column;
};
// The rows [from, to) of the page alone, with only those rows' cells built;
// the whole page (from its row 0) where its layout does not put those rows'
// bytes apart (see native_part in the source) or [from, to) is not a part of
// [0, rows). Of a compressed page only the frames holding those rows' bytes
// are then inflated (of a page of one frame, its payload as far as row
// `to`'s bytes), a reader of one of them waiting for no more; of a
// dictionary page also its entries, which follow every row's index. The rows
// given are those decode_page_native gives; a page it refuses is refused
// alike, unless the fault lies in bytes not read (every frame's header, a
// frame that inflates, and every offset or index inflated, are still
// checked).
Result<NativePagePart> decode_page_native_part(const TypeId& type, std::span<const uint8_t> page, uint64_t rows,
                                               uint64_t from, uint64_t to);
// decode_page_native with the kind of its refusal, for a caller that falls
// back to values for a type without a native form.
PageResult<NativeColumn> decode_page_native_detailed(const TypeId& type, std::span<const uint8_t> page,
                                                     uint64_t rows);

// The trailer after the component slots of an embedding page that carries the
// generation metadata of the page's generated embeddings: "GEM1", the list
// length as u32 big-endian, then one optional metadata record per row in the
// binary record encoding. Pages without generated embeddings have none.

// The trailer bytes for the page's rows, or nothing when no row carries
// metadata. Failure: Full "embedding metadata page is too large".
Result<std::optional<std::vector<uint8_t>>> encode_embedding_trailer(std::span<const Value> rows);

// Turns the rows the trailer gives metadata to into generated embeddings;
// `rest` is every payload byte after the slots.
Result<void> apply_embedding_trailer(std::vector<Value>& rows, std::span<const uint8_t> rest);

}  // namespace rerazuder::core
