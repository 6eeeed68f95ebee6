#include "core/src/table/global_index_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <future>
#include <iterator>
#include <limits>
#include <set>
#include <utility>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/publish.h"
#include "core/src/durable_file/reading.h"
#include "core/src/durable_file/removal.h"
#include "core/src/encryption/sealed_blob.h"
#include "core/src/index/index_kinds.h"
#include "core/src/run_lookup/shard_codec.h"
#include "core/src/sorted_run/verified_run_files.h"
#include "platform/include/codec.h"
#include "platform/include/files.h"
#include "platform/include/hashing.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

constexpr std::size_t kMagicBytes = 8;
constexpr std::size_t kDigestBytes = kGlobalIndexDigestBytes;

std::span<const uint8_t> magic_bytes() { return platform::as_byte_span(kGlobalIndexMagic); }

bool is_magic_at(std::span<const uint8_t> bytes, std::size_t offset) {
    const auto magic = magic_bytes();
    return std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::string file_rel_path() { return std::string(kGlobalIndexDirName) + "/" + std::string(kGlobalIndexFileName); }

bool schema_declares(const Schema& schema, IndexKind kind, uint16_t column_id) {
    return std::any_of(schema.indexes.begin(), schema.indexes.end(),
                       [&](const IndexDef& index) { return index.kind == kind && index.column_id == column_id; });
}

// One record into the snapshot; false when it cannot be restored.
bool restore_record(uint8_t kind, uint16_t column_id, std::span<const uint8_t> payload, const Schema& schema,
                    GlobalIndexSnapshot& out) {
    if (kind == kPrimaryKeyRecordKind || kind == kEightBytePrimaryKeyRecordKind) {
        auto entries = kind == kPrimaryKeyRecordKind ? decode_primary_key_entries(payload)
                                                     : decode_eight_byte_primary_keys(payload);
        if (!entries) return false;
        out.primary_keys = std::move(*entries);
        return true;
    }
    const index::IndexKindRow* row = index::index_kind_row_of_record(kind);
    return row != nullptr && row->restore(column_id, payload, schema, out, out.learned_range);
}

}  // namespace

std::vector<uint8_t> encode_primary_key_entries(const PrimaryKeyLayer& entries) {
    std::array<uint8_t, 8> scratch;
    return platform::encode_exact([&](auto& out) {
        out.put_len(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            out.put_bytes(entries.key(i, scratch));
            out.put_u64(entries.owner(i));
        }
    });
}

std::vector<uint8_t> encode_primary_key_entries(const std::map<KeyBytes, uint64_t>& entries) {
    PrimaryKeyLayer layer;
    layer.reserve(entries.size());
    for (const auto& [key, row_id] : entries) layer.append(key, row_id);
    return encode_primary_key_entries(layer);
}

namespace {

constexpr std::size_t kEightByteEntryBytes = 24;

// What one stretch of eight-byte entries holds: whether every key there is
// eight bytes long, and the first refusal among them (none when all hold).
struct EightByteStretch {
    bool eight_byte = true;
    const char* refusal = nullptr;
};

// Entries [first, last) of the eight-byte form (their bytes start at
// `entries`) into `keys` and `owners` at the same places. Each key is judged
// against the entry before it, in this stretch or not, so stretches read
// apart judge as one pass would.
// The u64 fields of one 24-byte entry, `field` 0 to 2, read as the entry
// stores them (length and row id little-endian, the key big-endian). The
// caller checked that the entry lies inside the payload, so the loop that
// reads a million of them carries no bounds check of its own per field.
[[gnu::always_inline]] inline uint64_t entry_field_le(const uint8_t* entry, std::size_t field) {
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t value = 0;
        std::memcpy(&value, entry + 8 * field, sizeof value);
        return value;
    } else {
        return platform::load_le<uint64_t>(std::span<const uint8_t>(entry, kEightByteEntryBytes), 8 * field);
    }
}

[[gnu::always_inline]] inline uint64_t entry_field_be(const uint8_t* entry, std::size_t field) {
    if constexpr (std::endian::native == std::endian::little) {
        return __builtin_bswap64(entry_field_le(entry, field));
    } else {
        return platform::load_be<uint64_t>(std::span<const uint8_t>(entry, kEightByteEntryBytes), 8 * field);
    }
}

EightByteStretch read_eight_byte_stretch(std::span<const uint8_t> entries, std::size_t first, std::size_t last,
                                         uint64_t* keys, uint64_t* owners) {
    EightByteStretch stretch;
    // The whole stretch lies inside the payload, checked once here.
    if (first > last || last > entries.size() / kEightByteEntryBytes) {
        platform::invariant_failed("primary-key entries read beyond their payload");
    }
    const uint8_t* const base = entries.data();
    uint64_t previous = first == 0 ? 0 : entry_field_be(base + (first - 1) * kEightByteEntryBytes, 1);
    for (std::size_t i = first; i < last; ++i) {
        const uint8_t* const entry = base + i * kEightByteEntryBytes;
        if (entry_field_le(entry, 0) != 8) return {false, nullptr};
        if (stretch.refusal != nullptr) continue;
        const uint64_t key = entry_field_be(entry, 1);
        const uint64_t row_id = entry_field_le(entry, 2);
        if (i != 0 && key <= previous) {
            stretch.refusal = "primary-key entries are not strictly ascending";
        } else if (row_id == kRemovedKeyOwner) {
            // The layer's removal mark is no row a key could name.
            stretch.refusal = "primary-key entry names no row";
        }
        keys[i] = key;
        owners[i] = row_id;
        previous = key;
    }
    return stretch;
}

// From this many entries up the payload is read in stretches on a few
// threads: it is the largest part of a checkpointed table's open.
constexpr std::size_t kEntriesPerStretch = std::size_t{1} << 17;
constexpr std::size_t kMostStretches = 4;

// The payload when every key is eight bytes long (an integer key's, or a row
// id's), the form nearly every table writes: count, then entries of exactly
// 24 bytes. None when the payload has any other shape, which the general
// reader below then decodes and judges; the refusals here are its own.
std::optional<Result<PrimaryKeyLayer>> decode_eight_byte_key_entries(std::span<const uint8_t> payload) {
    if (payload.size() < 8) return std::nullopt;
    const uint64_t count = platform::load_le<uint64_t>(payload, 0);
    // The count is held to the bytes present before anything is sized by it.
    if ((payload.size() - 8) % kEightByteEntryBytes != 0 || count != (payload.size() - 8) / kEightByteEntryBytes) {
        return std::nullopt;
    }
    const std::span<const uint8_t> entries = payload.subspan(8);
    const auto n = static_cast<std::size_t>(count);
    std::vector<uint64_t> keys(n);
    std::vector<uint64_t> owners(n);
    const std::size_t stretches = std::clamp<std::size_t>(n / kEntriesPerStretch, 1, kMostStretches);
    const std::size_t per_stretch = n / stretches;
    auto read = [&](std::size_t s) {
        const std::size_t last = s + 1 == stretches ? n : (s + 1) * per_stretch;
        return read_eight_byte_stretch(entries, s * per_stretch, last, keys.data(), owners.data());
    };
    std::vector<std::future<EightByteStretch>> others;
    others.reserve(stretches - 1);
    for (std::size_t s = 1; s < stretches; ++s) others.push_back(std::async(std::launch::async, read, s));
    std::vector<EightByteStretch> read_stretches{read(0)};
    for (auto& other : others) read_stretches.push_back(other.get());
    for (const EightByteStretch& stretch : read_stretches) {
        if (!stretch.eight_byte) return std::nullopt;
    }
    for (const EightByteStretch& stretch : read_stretches) {
        if (stretch.refusal != nullptr) return Result<PrimaryKeyLayer>(fail(Error::invalid_argument(stretch.refusal)));
    }
    return Result<PrimaryKeyLayer>(PrimaryKeyLayer::from_eight_byte_keys(std::move(keys), std::move(owners)));
}

}  // namespace

Result<PrimaryKeyLayer> decode_primary_key_entries(std::span<const uint8_t> payload) {
    if (auto eight_byte = decode_eight_byte_key_entries(payload)) return std::move(*eight_byte);
    // Each entry takes at least its two u64 fields.
    constexpr std::size_t kLeastEntryBytes = 16;
    platform::BinaryReader in(payload);
    auto count = in.len();
    if (!count) return fail(Error::serialization(std::move(count.error())));
    PrimaryKeyLayer entries;
    entries.reserve(std::min<std::size_t>(*count, payload.size() / kLeastEntryBytes));
    for (std::size_t i = 0; i < *count; ++i) {
        auto key = in.bytes();
        if (!key) return fail(Error::serialization(std::move(key.error())));
        auto row_id = in.u64();
        if (!row_id) return fail(Error::serialization(std::move(row_id.error())));
        if (!entries.sorts_last(*key)) {
            return fail(Error::invalid_argument("primary-key entries are not strictly ascending"));
        }
        // The layer's removal mark is no row a key could name.
        if (*row_id == kRemovedKeyOwner) return fail(Error::invalid_argument("primary-key entry names no row"));
        entries.append(*key, *row_id);
    }
    if (auto end = in.expect_end(); !end) return fail(Error::serialization(std::move(end.error())));
    return entries;
}

namespace {

// Row ids step by one from entry to entry in a table loaded in key order:
// their distance from that step is coded small either way.
uint64_t zigzag(uint64_t step) { return (step << 1) ^ (0 - (step >> 63)); }
uint64_t unzigzag(uint64_t coded) { return (coded >> 1) ^ (0 - (coded & 1)); }

// The LEB128 at `at`, moving `at` past it; none when cut or too long.
[[gnu::always_inline]] inline std::optional<uint64_t> next_varint(std::span<const uint8_t> bytes, std::size_t& at) {
    if (at < bytes.size() && bytes[at] < 0x80) return bytes[at++];
    auto varint = decode_lookup_varint(bytes.subspan(std::min(at, bytes.size())));
    if (!varint) return std::nullopt;
    at += varint->len;
    return varint->value;
}

}  // namespace

std::optional<std::vector<uint8_t>> encode_eight_byte_primary_keys(const PrimaryKeyLayer& entries) {
    if (!entries.holds_eight_byte_keys()) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(8 + 2 * entries.size());
    out.resize(8);
    platform::store_le<uint64_t>(out, 0, entries.size());
    uint64_t key = 0;
    uint64_t next_row = 0;
    entries.visit_eight_byte_stretches([&](uint64_t first_key, uint64_t first_row, uint64_t count) {
        encode_lookup_varint(first_key - key, out);
        encode_lookup_varint(zigzag(first_row - next_row), out);
        // Every later entry of a stretch is one key and the next row on:
        // the pair of one-byte distances 1 and 0.
        for (uint64_t i = 1; i < count; ++i) {
            out.push_back(1);
            out.push_back(0);
        }
        key = first_key + (count - 1);
        next_row = first_row + count;
    });
    return out;
}

Result<PrimaryKeyLayer> decode_eight_byte_primary_keys(std::span<const uint8_t> payload) {
    constexpr std::size_t kLeastEntryBytes = 2;
    auto cut = [] { return fail(Error::serialization(platform::CodecError::unexpected_end())); };
    if (payload.size() < 8) return cut();
    const uint64_t count = platform::load_le<uint64_t>(payload, 0);
    if (count > (payload.size() - 8) / kLeastEntryBytes) return cut();
    const auto n = static_cast<std::size_t>(count);
    // Kept as stretches of keys loaded in order with their rows while they
    // are few, else in arrays filled in entry order (the layer turns).
    PrimaryKeyLayer layer = PrimaryKeyLayer::stretching(n);
    std::size_t at = 8;
    uint64_t key = 0;
    uint64_t next_row = 0;
    // Entry i, the next, from its two distances; the refusal of the first
    // entry that breaks the order or names no row, none while they hold.
    auto take = [&](std::size_t i, uint64_t gap, uint64_t step) -> const char* {
        if (i != 0 && (gap == 0 || gap > std::numeric_limits<uint64_t>::max() - key)) {
            return "primary-key entries are not strictly ascending";
        }
        key += gap;
        const uint64_t row_id = next_row + unzigzag(step);
        // The layer's removal mark is no row a key could name.
        if (row_id == kRemovedKeyOwner) return "primary-key entry names no row";
        layer.append_eight_byte_key(key, row_id);
        next_row = row_id + 1;
        return nullptr;
    };
    // Keys loaded in order take one byte for each distance: eight entries
    // whose sixteen bytes all lack the continuation bit are read straight
    // from them, each judged in turn as one at a time would be.
    constexpr std::size_t kBlockEntries = 8;
    constexpr uint64_t kContinuationBits = 0x8080'8080'8080'8080ULL;
    // Four entries each one key past the one before and owned by the next
    // row, "01 00" each: a table loaded in key order, its rows in that order.
    constexpr uint64_t kNextKeyNextRow = 0x0001'0001'0001'0001ULL;
    const uint8_t* const bytes = payload.data();
    // Whether the sixteen bytes at `from` are eight such entries.
    const auto next_keys_next_rows = [&](std::size_t from) {
        uint64_t low = 0;
        uint64_t high = 0;
        std::memcpy(&low, bytes + from, sizeof low);
        std::memcpy(&high, bytes + from + 8, sizeof high);
        return low == kNextKeyNextRow && high == kNextKeyNextRow;
    };
    constexpr std::size_t kWideEntries = 4 * kBlockEntries;
    // The same for the sixty-four bytes at `from`, thirty-two entries.
    const auto wide_next_keys_next_rows = [&](std::size_t from) {
        uint64_t differs = 0;
        for (std::size_t word = 0; word < 2 * kWideEntries / sizeof(uint64_t); ++word) {
            uint64_t value = 0;
            std::memcpy(&value, bytes + from + word * sizeof(uint64_t), sizeof value);
            differs |= value ^ kNextKeyNextRow;
        }
        return differs == 0;
    };
    for (std::size_t i = 0; i < n;) {
        if (n - i >= kBlockEntries && payload.size() - at >= 2 * kBlockEntries) {
            // A stretch of such entries is filled as a count: none of them
            // can be refused while neither the key nor the row reaches the
            // top of its range, which bounds the stretch.
            const uint64_t room = std::min(std::numeric_limits<uint64_t>::max() - key, kRemovedKeyOwner - next_row);
            if (room >= kBlockEntries && next_keys_next_rows(at)) {
                // As many entries as are left, whose bytes are there and
                // that fit the room.
                const uint64_t most = std::min<uint64_t>({n - i, (payload.size() - at) / 2, room});
                std::size_t stretch = kBlockEntries;
                // Thirty-two entries a step while they are all in step, the
                // last few eight at a time: a table loaded in key order is
                // one such stretch, and this loop is then its whole reading.
                while (stretch + kWideEntries <= most && wide_next_keys_next_rows(at + 2 * stretch)) {
                    stretch += kWideEntries;
                }
                while (stretch + kBlockEntries <= most && next_keys_next_rows(at + 2 * stretch)) {
                    stretch += kBlockEntries;
                }
                // One stretch of the layer, whatever its length.
                layer.append_eight_byte_stretch(key + 1, next_row, stretch);
                key += stretch;
                next_row += stretch;
                i += stretch;
                at += 2 * stretch;
                continue;
            }
            uint64_t low = 0;
            uint64_t high = 0;
            std::memcpy(&low, bytes + at, sizeof low);
            std::memcpy(&high, bytes + at + 8, sizeof high);
            if (((low | high) & kContinuationBits) == 0) {
                for (std::size_t j = 0; j < kBlockEntries; ++j) {
                    if (const char* refusal = take(i + j, bytes[at + 2 * j], bytes[at + 2 * j + 1])) {
                        return fail(Error::invalid_argument(refusal));
                    }
                }
                i += kBlockEntries;
                at += 2 * kBlockEntries;
                continue;
            }
        }
        const std::optional<uint64_t> gap = next_varint(payload, at);
        if (!gap) return cut();
        const std::optional<uint64_t> step = next_varint(payload, at);
        if (!step) return cut();
        if (const char* refusal = take(i, *gap, *step)) return fail(Error::invalid_argument(refusal));
        ++i;
    }
    if (at != payload.size()) {
        return fail(Error::serialization(platform::CodecError::trailing_bytes()));
    }
    return layer;
}

GlobalIdxBody::Record primary_key_record(const PrimaryKeyLayer& entries) {
    if (auto eight_byte = encode_eight_byte_primary_keys(entries)) {
        return {kEightBytePrimaryKeyRecordKind, 0, std::move(*eight_byte)};
    }
    return {kPrimaryKeyRecordKind, 0, encode_primary_key_entries(entries)};
}

Result<std::vector<uint8_t>> encode_global_index_file(const GlobalIdxBody& body, std::optional<KeyView> key) {
    const std::vector<uint8_t> encoded = encode_global_idx_body(body);
    platform::BinaryWriter out(encoded.size() + kGlobalIndexFrameBytes);
    out.put_raw(magic_bytes());
    out.put_raw(encoded);
    out.put_raw(magic_bytes());
    const platform::Sha256Digest digest = platform::sha256(out.bytes());
    out.put_raw(digest);
    std::vector<uint8_t> plain = out.take();
    if (!key) return plain;
    return aes_encrypt(*key, plain);
}

namespace {

// A plain file's bytes past its frame: magic at both ends around the body,
// the digest last. None when the frame does not hold.
std::optional<std::span<const uint8_t>> framed_body(std::span<const uint8_t> bytes) {
    if (bytes.size() < kGlobalIndexFrameBytes) return std::nullopt;
    const std::size_t trailer = bytes.size() - kDigestBytes;
    if (!is_magic_at(bytes, 0) || !is_magic_at(bytes, trailer - kMagicBytes)) return std::nullopt;
    return bytes.subspan(kMagicBytes, trailer - 2 * kMagicBytes);
}

// Whether the digest at the end of a framed file is `digest`, that of the
// bytes before it.
bool digest_matches(std::span<const uint8_t> bytes, const platform::Sha256Digest& digest) {
    const std::size_t trailer = bytes.size() - kDigestBytes;
    return std::equal(digest.begin(), digest.end(), bytes.begin() + static_cast<std::ptrdiff_t>(trailer));
}

bool digest_holds(std::span<const uint8_t> bytes) {
    return digest_matches(bytes, platform::sha256(bytes.first(bytes.size() - kDigestBytes)));
}

// The plain file's bytes: `bytes` themselves, or with a key their opened
// seal in `opened`; none when the seal does not open.
std::optional<std::span<const uint8_t>> plain_file_bytes(std::span<const uint8_t> bytes, std::optional<KeyView> key,
                                                         std::vector<uint8_t>& opened) {
    if (!key) return bytes;
    auto plain = aes_decrypt(*key, bytes);
    if (!plain) return std::nullopt;
    opened = std::move(*plain);
    return std::span<const uint8_t>(opened);
}

// The snapshot a body's records restore, record by record in the body's
// order: each of a known kind, unique per (kind, column), declared by an
// index of that kind on its column and restorable.
class SnapshotRestorer {
public:
    SnapshotRestorer(const Schema& schema, uint64_t epoch) : schema_(schema) { snapshot_.epoch = epoch; }

    // False at the first defect.
    bool add(uint8_t kind, uint16_t column_id, std::span<const uint8_t> payload) {
        // Either form of the primary keys, once.
        const bool primary_keys = kind == kPrimaryKeyRecordKind || kind == kEightBytePrimaryKeyRecordKind;
        if (!seen_.emplace(primary_keys ? kPrimaryKeyRecordKind : kind, column_id).second) return false;
        if (primary_keys) {
            if (column_id != 0) return false;
        } else {
            // A record of a kind no writer emits, or of a kind the column
            // has no index of, is refused.
            const index::IndexKindRow* row = index::index_kind_row_of_record(kind);
            if (row == nullptr || !schema_declares(schema_, row->kind, column_id)) return false;
        }
        return restore_record(kind, column_id, payload, schema_, snapshot_);
    }

    GlobalIndexSnapshot take() { return std::move(snapshot_); }

private:
    const Schema& schema_;
    GlobalIndexSnapshot snapshot_;
    std::set<std::pair<uint8_t, uint16_t>> seen_;
};

// The snapshot of a framed file's body read in place, its payloads never
// copied; none for any defect of the body or its records.
std::optional<GlobalIndexSnapshot> restore_body_in_place(std::span<const uint8_t> body_bytes,
                                                         uint64_t expected_table_id, const Schema& schema) {
    GlobalIdxBody fields;
    std::optional<SnapshotRestorer> restorer;
    auto read = read_global_idx_body_in_place(
        body_bytes, fields,
        [&](const GlobalIdxBody& read_fields) {
            if (!read_fields.usable_for_table(expected_table_id)) return false;
            restorer.emplace(schema, read_fields.epoch);
            return true;
        },
        [&](uint8_t kind, uint16_t column_id, std::span<const uint8_t> payload) {
            return restorer->add(kind, column_id, payload);
        });
    if (!read || !*read) return std::nullopt;
    return restorer->take();
}

}  // namespace

std::optional<GlobalIndexSnapshot> restore_global_index(const GlobalIdxBody& body, uint64_t expected_table_id,
                                                        const Schema& schema) {
    if (!body.usable_for_table(expected_table_id)) return std::nullopt;
    SnapshotRestorer restorer(schema, body.epoch);
    for (const GlobalIdxBody::Record& record : body.records) {
        if (!restorer.add(record.kind, record.column_id, record.payload)) return std::nullopt;
    }
    return restorer.take();
}

namespace {

// The snapshot of a whole file's read: none for a file whose length moved.
Result<std::optional<GlobalIndexSnapshot>> parse_global_index_read(
    tl::expected<std::vector<uint8_t>, platform::fs::BoundedReadError> bytes, uint64_t expected_table_id,
    const Schema& schema, std::optional<KeyView> key,
    std::optional<platform::Sha256Digest> recorded_digest = std::nullopt) {
    if (!bytes) {
        if (bytes.error().kind == platform::fs::BoundedReadError::Kind::Io && bytes.error().io) {
            return fail(Error::io(*bytes.error().io));
        }
        return std::optional<GlobalIndexSnapshot>();
    }
    return parse_global_index_bytes(*bytes, expected_table_id, schema, key, nullptr, recorded_digest);
}

// The file at `rel` beneath `dir` read whole, sized by the status its open
// checked the kind by; none when it is missing.
Result<std::optional<GlobalIndexSnapshot>> read_global_index_file(const DurableDir& dir, std::string_view rel,
                                                                  uint64_t expected_table_id, const Schema& schema,
                                                                  std::optional<KeyView> key) {
    auto file = open_checked_durable_file_for_read(dir, rel);
    if (!file) {
        if (file.error().kind() == platform::IoErrorKind::NotFound) return std::optional<GlobalIndexSnapshot>();
        return fail(Error::io(std::move(file.error())));
    }
    std::optional<platform::Sha256Digest> recorded;
    if (!key) {
        if (auto entry = global_index_digest_recorded(file->status)) recorded = entry->digest;
    }
    return parse_global_index_read(
        platform::fs::read_whole_file_bounded(file->fd.get(), file->status, std::numeric_limits<uint64_t>::max()),
        expected_table_id, schema, key, recorded);
}

}  // namespace

Result<std::optional<GlobalIndexSnapshot>> parse_global_index(const platform::fs::UniqueFd& file,
                                                              uint64_t expected_table_id, const Schema& schema,
                                                              std::optional<KeyView> key) {
    return parse_global_index_read(
        platform::fs::read_whole_file_bounded(file.get(), std::numeric_limits<uint64_t>::max()), expected_table_id,
        schema, key);
}

std::optional<GlobalIndexSnapshot> parse_global_index_bytes(std::span<const uint8_t> bytes,
                                                            uint64_t expected_table_id, const Schema& schema,
                                                            std::optional<KeyView> key,
                                                            platform::Sha256Follower* prefix_digest,
                                                            std::optional<platform::Sha256Digest> recorded_digest) {
    std::vector<uint8_t> opened;
    const std::optional<std::span<const uint8_t>> plain = plain_file_bytes(bytes, key, opened);
    if (!plain) return std::nullopt;
    const std::span<const uint8_t> whole = *plain;
    const std::optional<std::span<const uint8_t>> framed = framed_body(whole);
    if (!framed) return std::nullopt;
    // The file this process published, its stamp unchanged since: its bytes
    // are the ones digested then, so the digest they end with is enough.
    // Any other ending is digested in full below.
    if (recorded_digest && !key && !prefix_digest && digest_matches(whole, *recorded_digest)) {
        return restore_body_in_place(*framed, expected_table_id, schema);
    }
    // The body is read in place, its payloads never copied. A digest taken
    // while the file was read is waited for after the decoding, which reads
    // untrusted bytes as any reader does and is kept only if it holds.
    if (prefix_digest != nullptr && !key) {
        std::optional<GlobalIndexSnapshot> snapshot = restore_body_in_place(*framed, expected_table_id, schema);
        const std::optional<platform::Sha256Digest> digest = prefix_digest->finish();
        if (!digest || !digest_matches(whole, *digest)) return std::nullopt;
        return snapshot;
    }
    if (whole.size() < kGlobalIndexDigestThreadBytes) {
        if (!digest_holds(whole)) return std::nullopt;
        return restore_body_in_place(*framed, expected_table_id, schema);
    }
    // A large file: its digest is checked beside the decoding, which reads
    // untrusted bytes as any reader does and is kept only if it holds.
    std::future<bool> digest = std::async(std::launch::async, [whole] { return digest_holds(whole); });
    std::optional<GlobalIndexSnapshot> snapshot = restore_body_in_place(*framed, expected_table_id, schema);
    if (!digest.get()) return std::nullopt;
    return snapshot;
}

Result<std::optional<GlobalIndexSnapshot>> read_global_index_at(const DurableDir& index_dir,
                                                                uint64_t expected_table_id, const Schema& schema,
                                                                std::optional<KeyView> key) {
    return read_global_index_file(index_dir, kGlobalIndexFileName, expected_table_id, schema, key);
}

Result<std::optional<GlobalIndexSnapshot>> read_global_index_under(const DurableDir& dir, std::string_view prefix,
                                                                   uint64_t expected_table_id, const Schema& schema,
                                                                   std::optional<KeyView> key) {
    std::string rel(prefix);
    if (!rel.empty() && rel.back() != '/') rel += '/';
    return read_global_index_file(dir, rel + file_rel_path(), expected_table_id, schema, key);
}

Result<void> write_global_index(const DurableDir& index_dir, uint64_t table_id, uint64_t epoch,
                                std::vector<GlobalIdxBody::Record> records, std::optional<KeyView> key) {
    // Nothing is published that the reader refuses.
    if (records.size() > kMaxGlobalIdxRecords) {
        return fail(Error::serialization(
            platform::CodecError{platform::CodecErrorKind::LengthOverflow, "too many global-index records"}));
    }
    GlobalIdxBody body;
    body.table_id = table_id;
    body.epoch = epoch;
    body.records = std::move(records);
    auto bytes = encode_global_index_file(body, key);
    if (!bytes) return fail(std::move(bytes.error()));
    if (auto published = publish_atomic(index_dir, kGlobalIndexFileName, *bytes); !published) {
        return fail(Error::io(std::move(published.error())));
    }
    // Known by its stamp once renamed into place, for the opens of this
    // process (a sealed file's digest is of its opened bytes: not kept).
    if (!key) {
        record_written_index(index_dir.handle.get(), std::string(kGlobalIndexFileName), table_id,
                             global_index_ending(*bytes));
    }
    return {};
}

std::optional<RecordedIndexFile> global_index_digest_recorded(const platform::fs::FileStatus& status) {
    return index_file_in_process(platform::fs::stamp_of(status));
}

void keep_global_index_restored(uint64_t table_id, const Schema& schema, const platform::fs::FileStatus& status,
                                const platform::Sha256Digest& digest, const GlobalIndexSnapshot& snapshot) {
    // With no index declared, a body restores only when it holds nothing
    // but the primary keys.
    if (!schema.indexes.empty() || !snapshot.primary_keys.holds_stretches()) return;
    std::size_t stretches = 0;
    snapshot.primary_keys.visit_eight_byte_stretches([&](uint64_t, uint64_t, uint64_t) { ++stretches; });
    constexpr std::size_t kStretchBytes = 3 * sizeof(uint64_t);
    auto kept = std::make_shared<const KeptGlobalIndex>(KeptGlobalIndex{table_id, snapshot.epoch, snapshot.primary_keys});
    keep_index_restored(platform::fs::stamp_of(status), digest, std::move(kept),
                        sizeof(KeptGlobalIndex) + stretches * kStretchBytes);
}

std::optional<GlobalIndexSnapshot> kept_global_index_snapshot(const KeptGlobalIndex& kept, uint64_t table_id) {
    if (kept.table_id != table_id) return std::nullopt;
    GlobalIndexSnapshot snapshot;
    snapshot.epoch = kept.epoch;
    snapshot.primary_keys = kept.primary_keys;
    return snapshot;
}

void record_global_index_verified(uint64_t table_id, const platform::fs::FileIdentity& dir,
                                  const platform::fs::FileStatus& status, std::span<const uint8_t> bytes) {
    if (bytes.size() < kDigestBytes) return;
    platform::Sha256Digest digest;
    std::copy(bytes.end() - static_cast<std::ptrdiff_t>(kDigestBytes), bytes.end(), digest.begin());
    record_verified_index(table_id, dir, platform::fs::stamp_of(status), digest);
}

void remove_global_index_file_at(const DurableDir& index_dir) {
    (void)remove_durable_file(index_dir, kGlobalIndexFileName);
}

}  // namespace rerazuder::core
