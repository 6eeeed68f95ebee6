// libFuzzer target: arbitrary bytes as a log segment, read frame by frame as
// recovery reads it, plain or sealed. The header and every record read are
// written again by the segment writer and read back equal: decode(encode(x))
// == x, not byte equality, since a record's bytes after its last field are
// not examined and so are not canonical.
//
// The first byte chooses: bit 0 the log key, bit 1 recompute each frame's
// CRC so that the records behind it are reached. The rest is the file.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/src/wal/segment_reader.h"
#include "core/src/wal/segment_writer.h"
#include "core/src/wal/wal_limits.h"
#include "core/tests/fuzz/fuzz_support.h"
#include "platform/include/expected.h"

namespace {

using namespace rerazuder;

struct ReadSegment {
    uint64_t base_sequence = 0;
    uint64_t segment_number = 0;
    core::Digest32 prev_segment_digest{};
    bool encrypted = false;
    std::vector<core::WalRecord> records;
};

// The header and the records up to the end or the first refused frame;
// nothing when the header is refused.
std::optional<ReadSegment> read_segment(std::span<const uint8_t> bytes, const core::FrameCipherPtr& cipher) {
    auto file = fuzz::memory_file(bytes);
    if (!file) return std::nullopt;
    auto reader = core::SegmentReader::open(std::move(*file), "seg-000000.wal", cipher, false, 0);
    if (!reader) return std::nullopt;
    ReadSegment read{reader->base_sequence(), reader->segment_number(), reader->prev_segment_digest(),
                     reader->encrypted(), {}};
    while (true) {
        auto record = reader->next_frame();
        if (!record || !*record) break;
        read.records.push_back(std::move(**record));
    }
    return read;
}

void repair_frame_crcs(std::vector<uint8_t>& bytes) {
    uint64_t at = core::kSegmentHeaderSize;
    while (at + core::kFrameHeaderSize <= bytes.size()) {
        const uint64_t payload_len = platform::load_le<uint32_t>(bytes, at);
        if (bytes.size() - at - core::kFrameHeaderSize < payload_len) return;
        const uint64_t end = at + core::kFrameHeaderSize + payload_len;
        const auto covered = std::span<const uint8_t>(bytes).subspan(at + 8, end - at - 8);
        platform::store_le<uint32_t>(bytes, at + 4, platform::crc32c(covered));
        at = end;
    }
}

// The writer seals exactly when the segment read was sealed.
std::vector<uint8_t> rewrite(const ReadSegment& read, core::FrameCipherPtr cipher) {
    if (!read.encrypted) cipher = nullptr;
    auto file = fuzz::memory_file({});
    if (!file) fuzz::round_trip_failed("no memory file for the rewrite");
    const int fd = file->get();
    auto writer = core::SegmentWriter::create(std::move(*file), "rewritten", read.base_sequence, cipher,
                                              read.segment_number, read.prev_segment_digest, false);
    if (!writer) fuzz::round_trip_failed("segment writer refused the header it read");
    for (const core::WalRecord& record : read.records) {
        writer->set_next_sequence(record.sequence);
        if (!writer->write_frame(record.txn_id, record.op)) fuzz::round_trip_failed("segment writer refused a record");
    }
    if (!writer->flush()) fuzz::round_trip_failed("segment writer flush failed");
    std::vector<uint8_t> bytes = fuzz::file_contents(fd);
    writer->close();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    std::vector<uint8_t> file(data + 1, data + size);
    static const core::FrameCipherPtr sealed = [] {
        auto cipher = core::new_frame_cipher(fuzz::fuzz_key());
        if (!cipher) fuzz::round_trip_failed("log key refused");
        return *cipher;
    }();
    const core::FrameCipherPtr cipher = (selector & 1) ? sealed : nullptr;
    if (selector & 2) repair_frame_crcs(file);
    try {
        const auto read = read_segment(file, cipher);
        if (!read) return 0;
        // The writer refuses the last sequence as a base (it leaves no
        // sequence for a frame); the reader need not, since nothing reads a
        // header's base sequence.
        if (read->base_sequence == UINT64_MAX) return 0;
        const auto again = read_segment(rewrite(*read, cipher), cipher);
        fuzz::require_round_trip(again.has_value(), "rewritten segment header refused");
        fuzz::require_round_trip(again->base_sequence == read->base_sequence &&
                                     again->segment_number == read->segment_number &&
                                     again->prev_segment_digest == read->prev_segment_digest &&
                                     again->encrypted == read->encrypted,
                                 "segment header rewritten differently");
        fuzz::require_round_trip(again->records == read->records, "segment records rewritten differently");
    } catch (const platform::InvariantFailure&) {
        // A failed invariant fails the one call, as it does under the binding.
    }
    return 0;
}
