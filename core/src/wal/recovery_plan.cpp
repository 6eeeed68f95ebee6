#include "core/src/wal/recovery_plan.h"

#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "core/src/durable_file/path_checks.h"
#include "core/src/durable_file/reading.h"
#include "core/src/wal/wal_limits.h"
#include "platform/include/files.h"

namespace rerazuder::core {

namespace {

// Segment files the budget's pass holds open for the frames' read.
constexpr std::size_t kMostSegmentsHeld = 8;

Error torn_in_non_final(uint64_t offset) {
    return Error::corrupt_wal(offset, "torn tail in a non-final WAL segment");
}

struct ReadLimits {
    const CancellationScope* scope = nullptr;
    std::optional<uint64_t> max_records;
    const char* resource = "";
};

bool ends_a_transaction(const WalRecord& record) {
    return record.txn_id == 0 || record.op.get_if<Op::TxnCommit>() != nullptr ||
           record.op.get_if<Op::TxnAbort>() != nullptr;
}

// A refusal of a frame past the head's length: where the writer stopped (a
// frame torn by a crash, zeros written ahead, bytes of a write never
// finished). A failure to read is still an error: cutting there would lose
// commits.
bool ends_unpublished_frames(const Error& error) {
    return error.is(ErrorKind::TornWrite) || error.is(ErrorKind::CorruptWal) || error.is(ErrorKind::Decryption);
}

struct FramesRead {
    std::vector<WalRecord> records;
    uint64_t end = 0;
};

// Reads frames to the clean end under the torn-frame rules. Past the head's
// length (when the reader has one) the first frame that fails a check, or
// does not follow its predecessor's sequence, ends the segment, and only
// whole transactions count: what follows the last commit marker (or system
// record) is left out, so a transaction cut by a crash is never seen in
// part.
Result<FramesRead> read_frames(SegmentReader& reader, bool is_final, const ReadLimits& limits) {
    FramesRead out;
    const std::optional<uint64_t> unpublished = reader.unpublished_from();
    size_t whole = 0;
    out.end = reader.position();
    while (true) {
        if (limits.scope && out.records.size() % 256 == 0) {
            if (auto ok = check_cancellation(*limits.scope); !ok) return fail(std::move(ok.error()));
        }
        const bool past_head = unpublished && reader.position() >= *unpublished;
        auto next = reader.next_frame();
        if (!next) {
            if (past_head && ends_unpublished_frames(next.error())) break;
            if (!next.error().is(ErrorKind::TornWrite)) return fail(std::move(next.error()));
            const uint64_t offset = next.error().offset();
            const platform::FileDamage where{reader.path(), offset};
            if (!is_final) return fail(torn_in_non_final(offset).in_file(where));
            // A torn tail is skipped only when nothing valid follows it.
            auto after = reader.next_frame();
            if (after && after->has_value()) {
                return fail(Error::corrupt_wal(offset, "interior torn frame followed by a valid frame").in_file(where));
            }
            break;
        }
        if (!next->has_value()) break;
        if (past_head && !out.records.empty() && (**next).sequence != out.records.back().sequence + 1) break;
        if (limits.max_records && out.records.size() >= *limits.max_records) {
            return fail(Error::resource_limit_exceeded(limits.resource, *limits.max_records + 1, *limits.max_records));
        }
        out.records.push_back(std::move(**next));
        if (!past_head || ends_a_transaction(out.records.back())) {
            whole = out.records.size();
            out.end = reader.position();
        }
    }
    out.records.erase(out.records.begin() + static_cast<std::ptrdiff_t>(whole), out.records.end());
    if (limits.scope) {
        if (auto ok = check_cancellation(*limits.scope); !ok) return fail(std::move(ok.error()));
    }
    return out;
}

}  // namespace

namespace {

// A segment's reader bounded as the plan reads it (open_planned_segment).
Result<SegmentReader> bound_planned_segment(Result<SegmentReader> reader, const WalLayout& layout,
                                            uint64_t segment_number) {
    if (!reader) return reader;
    if (layout.head && layout.head->segment_number == segment_number) {
        const uint64_t durable = layout.head->durable_length;
        if (durable < reader->position() || durable > reader->file_size()) {
            return fail(Error::corrupt_wal(durable, fmt::format("WAL durable length {} is outside [{}, {}]", durable,
                                                                reader->position(), reader->file_size()))
                            .in_file({reader->path(), durable}));
        }
        if (layout.head->commits_past_length()) {
            reader->set_unpublished_from(durable);
        } else {
            reader->set_end(durable);
        }
    }
    return reader;
}

}  // namespace

Result<SegmentReader> open_planned_segment(const DurableDir& log_dir, const WalLayout& layout,
                                           uint64_t segment_number, const FrameCipherPtr& cipher) {
    return bound_planned_segment(open_segment_reader(log_dir, segment_number, cipher), layout, segment_number);
}

namespace {

Result<std::vector<WalRecord>> read_segment_frames(SegmentReader& reader, bool is_final) {
    auto read = read_frames(reader, is_final, ReadLimits{});
    if (!read) return fail(std::move(read.error()));
    return std::move(read->records);
}

}  // namespace

Result<std::vector<WalRecord>> read_segment_frames_bounded(SegmentReader& reader, const CancellationScope& scope,
                                                           uint64_t max_records, bool is_final) {
    auto read = read_frames(reader, is_final, ReadLimits{&scope, max_records, "controlled WAL replay records"});
    if (!read) return fail(std::move(read.error()));
    return std::move(read->records);
}

Result<std::vector<SegmentRecords>> read_planned_segments(const DurableDir& log_dir, const WalLayout& layout,
                                                          const FrameCipherPtr& cipher, RecordBytes bytes,
                                                          std::vector<OpenedSegment>* opened) {
    uint64_t total = 0;
    // The files the budget opened for their sizes are the ones the frames
    // are then read from: nothing here writes, and the root's lease keeps
    // every other writer off the log, so each is still the segment of its
    // name. Only the first few are held, so a long log holds few files.
    std::vector<CheckedFile> sized;
    for (uint64_t number : layout.segments) {
        uint64_t size = 0;
        if (layout.head && layout.head->segment_number == number && !layout.head->commits_past_length()) {
            size = layout.head->durable_length;
            sized.emplace_back();
        } else {
            auto file = open_checked_durable_file_for_read(log_dir, segment_file_name(number));
            if (!file) return fail(Error::io(std::move(file.error())));
            size = file->status.size;
            sized.push_back(sized.size() < kMostSegmentsHeld ? std::move(*file) : CheckedFile{});
        }
        if (__builtin_add_overflow(total, size, &total)) {
            return fail(Error::resource_limit_exceeded("WAL recovery bytes", UINT64_MAX, kRecoveryByteBudget));
        }
    }
    if (total > kRecoveryByteBudget) {
        return fail(Error::resource_limit_exceeded("WAL recovery bytes", total, kRecoveryByteBudget));
    }

    std::vector<SegmentRecords> segments;
    uint64_t read_so_far = 0;
    for (std::size_t i = 0; i < layout.segments.size(); ++i) {
        const uint64_t number = layout.segments[i];
        const std::string name = segment_file_name(number);
        auto reader = sized[i].fd.valid()
                          ? bound_planned_segment(SegmentReader::open(std::move(sized[i]), join_path(log_dir.path, name),
                                                                      cipher, true, number),
                                                  layout, number)
                          : open_planned_segment(log_dir, layout, number, cipher);
        if (!reader) return fail(std::move(reader.error()));
        if (opened != nullptr) opened->push_back(opened_segment(*reader));
        reader->set_record_bytes(bytes);
        const uint64_t allowed = read_so_far >= kRecoveryRecordBudget ? 0 : kRecoveryRecordBudget - read_so_far;
        auto read = read_frames(*reader, false, ReadLimits{nullptr, allowed, "WAL recovery records"});
        if (!read) return fail(std::move(read.error()));
        read_so_far += read->records.size();
        segments.push_back(SegmentRecords{number, std::move(read->records), read->end});
    }
    return segments;
}

Result<std::vector<WalRecord>> join_checked(std::vector<SegmentRecords> segments) {
    if (auto ok = check_sequence_continuity(segments); !ok) return fail(std::move(ok.error()));
    std::vector<WalRecord> records;
    size_t count = 0;
    for (const SegmentRecords& s : segments) count += s.records.size();
    records.reserve(count);
    for (SegmentRecords& s : segments) {
        for (WalRecord& r : s.records) records.push_back(std::move(r));
    }
    if (auto ok = validate_wal_transactions(records); !ok) return fail(std::move(ok.error()));
    return records;
}

Result<std::vector<WalRecord>> build_recovery_plan(const DurableDir& log_dir, const WalLayout& layout,
                                                   OptionalKey key) {
    FrameCipherPtr cipher;
    if (key) {
        auto made = new_frame_cipher(*key);
        if (!made) return fail(std::move(made.error()));
        cipher = std::move(*made);
    }
    auto segments = read_planned_segments(log_dir, layout, cipher);
    if (!segments) return fail(std::move(segments.error()));
    return join_checked(std::move(*segments));
}

Result<ValidatedSegments> read_validated_segments(const DurableDir& db_root, const DurableDir& log_dir,
                                                  OptionalKey key, WalLayout listed, const FrameCipherPtr* cipher,
                                                  std::span<const KnownSegmentDigest> known, RecordBytes bytes) {
    // Made where the layout check makes its own, after the listing.
    FrameCipherPtr made;
    if (cipher == nullptr && key) {
        auto built = new_frame_cipher(*key);
        if (!built) return fail(std::move(built.error()));
        made = std::move(*built);
    }
    Result<std::vector<SegmentRecords>> segments = fail(Error::other("segments not read"));
    Result<WalLayout> layout = fail(Error::other("layout not checked"));
    std::optional<SegmentFileDigest> head_segment_file;
    {
        SegmentDigests digests(log_dir, wal_layout_digest_jobs(listed, known));
        // The segments the frames' read opened are not opened again by the
        // check: it takes their headers and sizes as the read found them.
        std::vector<OpenedSegment> opened;
        segments = read_planned_segments(log_dir, listed, cipher != nullptr ? *cipher : made, bytes, &opened);
        layout = check_wal_layout(db_root, log_dir, key, std::move(listed), &digests, opened);
        if (layout && layout->head) head_segment_file = digests.take_whole_file(layout->head->segment_number);
    }
    if (!layout) return fail(std::move(layout.error()));
    if (!segments) return fail(std::move(segments.error()));
    return ValidatedSegments{std::move(*layout), std::move(*segments), head_segment_file};
}

Result<std::vector<WalRecord>> read_segment_file(const std::string& path, const FrameCipherPtr& cipher) {
    const std::optional<std::string> name = last_name(path);
    const std::optional<uint64_t> number = name ? parse_segment_file_name(*name) : std::nullopt;
    auto file = open_regular_file(path);
    if (!file) {
        if (file.error().is(ErrorKind::Io)) return fail(std::move(file.error()));
        return fail(Error::io(invalid_input_io_error(file.error())));
    }
    auto reader = SegmentReader::open(std::move(*file), path, cipher, number.has_value(), number.value_or(0));
    if (!reader) return fail(std::move(reader.error()));
    return read_segment_frames(*reader, true);
}

Result<void> check_sequence_continuity(std::span<const SegmentRecords> segments) {
    std::optional<uint64_t> previous;
    uint64_t previous_segment = 0;
    for (const SegmentRecords& s : segments) {
        if (s.records.empty()) continue;
        bool first_of_segment = true;
        for (const WalRecord& r : s.records) {
            if (previous) {
                if (*previous == UINT64_MAX) {
                    return fail(Error::corrupt_wal(r.sequence, "WAL sequence overflows after u64::MAX"));
                }
                const uint64_t expected = *previous + 1;
                if (r.sequence != expected) {
                    if (first_of_segment) {
                        return fail(Error::corrupt_wal(
                            r.sequence, fmt::format("WAL segment {} begins with sequence {}, expected {} after segment {}",
                                                    s.segment_number, r.sequence, expected, previous_segment)));
                    }
                    return fail(Error::corrupt_wal(r.sequence, fmt::format("WAL segment {} sequence {} does not follow {}",
                                                                           s.segment_number, r.sequence, *previous)));
                }
            }
            previous = r.sequence;
            first_of_segment = false;
        }
        previous_segment = s.segment_number;
    }
    return {};
}

Result<void> validate_wal_transactions(std::span<const WalRecord> records) {
    struct TxnState {
        bool terminated = false;
        bool has_commit_timestamp = false;
    };
    std::unordered_map<uint64_t, TxnState> txns;
    std::unordered_map<uint64_t, uint64_t> txn_of_epoch;
    std::optional<uint64_t> last_epoch;
    for (const WalRecord& r : records) {
        const bool is_flush = r.op.get_if<Op::Flush>() != nullptr;
        if (r.txn_id == 0) {
            if (!is_flush) {
                return fail(Error::corrupt_wal(r.sequence, "non-system operation uses reserved transaction id 0"));
            }
            continue;
        }
        TxnState& txn = txns[r.txn_id];
        if (txn.terminated) {
            return fail(Error::corrupt_wal(r.sequence,
                                           fmt::format("transaction {} has records after its terminal marker", r.txn_id)));
        }
        if (is_flush) {
            return fail(Error::corrupt_wal(r.sequence, fmt::format("transaction {} contains a system flush record", r.txn_id)));
        }
        if (const auto* commit = r.op.get_if<Op::TxnCommit>()) {
            if (commit->epoch == 0) {
                return fail(Error::corrupt_wal(r.sequence, fmt::format("transaction {} commits at epoch 0", r.txn_id)));
            }
            if (auto it = txn_of_epoch.find(commit->epoch); it != txn_of_epoch.end()) {
                return fail(Error::corrupt_wal(r.sequence, fmt::format("transactions {} and {} share commit epoch {}",
                                                                       it->second, r.txn_id, commit->epoch)));
            }
            if (last_epoch && commit->epoch <= *last_epoch) {
                return fail(Error::corrupt_wal(
                    r.sequence, fmt::format("commit epoch {} does not advance beyond {}", commit->epoch, *last_epoch)));
            }
            txn_of_epoch.emplace(commit->epoch, r.txn_id);
            last_epoch = commit->epoch;
            txn.terminated = true;
        } else if (r.op.get_if<Op::TxnAbort>()) {
            txn.terminated = true;
        } else if (r.op.get_if<Op::CommitTimestamp>()) {
            if (txn.has_commit_timestamp) {
                return fail(Error::corrupt_wal(r.sequence,
                                               fmt::format("transaction {} has duplicate commit timestamps", r.txn_id)));
            }
            txn.has_commit_timestamp = true;
        }
    }
    return {};
}

}  // namespace rerazuder::core
