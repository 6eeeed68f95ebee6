#include "core/src/wal/wal.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/reading.h"
#include "core/src/durable_file/removal.h"
#include "core/src/fault_point_error.h"
#include "core/src/wal/recovery_plan.h"
#include "core/src/wal/replication_files.h"
#include "core/src/wal/segment_listing.h"
#include "core/src/wal/wal_layout.h"
#include "platform/include/files.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

namespace {

using platform::IoError;
using platform::IoErrorKind;

Result<FrameCipherPtr> cipher_for(OptionalKey key) {
    if (!key) return FrameCipherPtr();
    return new_frame_cipher(*key);
}

Result<DurableDir> duplicate_root(const DurableDir& root) {
    auto copy = root.duplicate();
    if (!copy) return fail(Error::io(std::move(copy.error())));
    return std::move(*copy);
}

// The log directory of an existing database; one that cannot be opened (a
// missing one too) is damage of the root, named as such.
Result<DurableDir> open_existing_log_dir(const DurableDir& db_root) {
    auto log_dir = open_durable_dir(db_root, kWalDirName);
    if (log_dir) return std::move(*log_dir);
    return fail(Error::corrupt_wal(
                    0, fmt::format("existing database WAL directory cannot be opened: {}", log_dir.error().text()))
                    .in_file({join_path(db_root.path, kWalDirName), std::nullopt}));
}

// The log as planning reads it: the layout validated (an orphan left by a
// crash treated as absent) and every committed record, in order.
// `meta_dir`: as read_wal_head's.
Result<PlannedLog> read_existing_log(const DurableDir& db_root, OptionalKey key, const DurableDir* meta_dir) {
    auto log_dir = open_existing_log_dir(db_root);
    if (!log_dir) return fail(std::move(log_dir.error()));
    // The head and the listing are read once, for the orphan and the layout.
    auto listed = read_wal_head_and_listing(db_root, *log_dir, key, meta_dir);
    if (!listed) return fail(std::move(listed.error()));
    auto orphan = find_orphan_segment(*log_dir, key, *listed);
    if (!orphan) return fail(std::move(orphan.error()));
    drop_orphan_segment(*listed, *orphan);
    auto read = read_validated_segments(db_root, *log_dir, key, std::move(*listed));
    if (!read) return fail(std::move(read.error()));
    // The head names the newest segment (the layout's check).
    const uint64_t committed_end = read->segments.empty() ? 0 : read->segments.back().end;
    auto records = join_checked(std::move(read->segments));
    if (!records) return fail(std::move(records.error()));
    return PlannedLog{std::move(*records), std::move(read->layout), *orphan, committed_end, read->head_segment_file};
}

// The lease keeps every other writer off the log between planning and the
// open, so what planning verified (the segment chain, the head's prefix
// digest, every frame) still holds once the head and the listing are the
// ones it saw; a difference means the log was changed behind the lease.
Result<void> check_log_as_planned(const DurableDir& db_root, const DurableDir& log_dir, OptionalKey key,
                                  const PlannedLog& planned, const DurableDir* meta_dir) {
    const auto changed = [] { return Error::corrupt_wal(0, "WAL changed after recovery planning"); };
    auto head = read_wal_head(db_root, meta_dir, key);
    if (!head) return fail(std::move(head.error()));
    if (*head != planned.layout.head) return fail(changed());
    auto segments = scan_wal_segments(log_dir);
    if (!segments) return fail(std::move(segments.error()));
    std::vector<uint64_t> expected = planned.layout.segments;
    if (planned.orphan) expected.push_back(*planned.orphan);
    if (*segments != expected) return fail(changed());
    return {};
}

// The head's segment taken up again when it holds nothing past its header,
// so that an open that writes nothing leaves no new file behind. Only for a
// log without encryption: a sealed segment always starts afresh, so that no
// frame counter of its key is ever used twice. The header on disk, forced
// there when the segment was made, is left as it stands when its bytes are
// the ones the head's prefix digest names; else the writer rewrites them in
// place, so the file matches the head at every point.
// `file`: the head's segment as the open cut it, opened to write and now
// `size` bytes long.
Result<std::optional<SegmentWriter>> resume_empty_segment(const DurableDir& log_dir, const WalHead& head,
                                                          const FrameCipherPtr& cipher, platform::fs::UniqueFd file,
                                                          uint64_t size) {
    if (cipher || head.durable_length != kSegmentHeaderSize) return std::optional<SegmentWriter>();
    if (size != kSegmentHeaderSize) return std::optional<SegmentWriter>();
    const std::string name = segment_file_name(head.segment_number);
    auto read_fd = open_checked_durable_file_for_read(log_dir, name);
    if (!read_fd) return fail(Error::io(std::move(read_fd.error())));
    auto reader = SegmentReader::open(std::move(*read_fd), join_path(log_dir.path, name), FrameCipherPtr(), true,
                                      head.segment_number);
    if (!reader) return fail(std::move(reader.error()));
    if (reader->encrypted()) return std::optional<SegmentWriter>();
    const SegmentHeaderBytes header = segment_header_bytes(false, reader->base_sequence(), head.segment_number,
                                                           reader->prev_segment_digest());
    const Digest32 header_digest = platform::sha256(header);
    if (header_digest != head.prefix_digest) return std::optional<SegmentWriter>();
    // Only a saving: without it the writer hashes large pieces from memory.
    // The header's reader hands on its file to read back through.
    const uint64_t base_sequence = reader->base_sequence();
    const Digest32 prev_segment_digest = reader->prev_segment_digest();
    platform::fs::UniqueFd read_back = std::move(*reader).take_file();
    auto writer = SegmentWriter::resume(std::move(file), join_path(log_dir.path, name), base_sequence,
                                        head.segment_number, prev_segment_digest, std::move(read_back));
    if (!writer) return fail(std::move(writer.error()));
    auto digest = writer->digest();
    if (!digest) return fail(std::move(digest.error()));
    if (*digest != head.prefix_digest) {
        writer->close();
        return fail(Error::corrupt_wal(0, "resumed WAL segment differs from its durable head"));
    }
    return std::optional<SegmentWriter>(std::move(*writer));
}

}  // namespace

Result<Wal> Wal::assemble(const DurableDir& db_root, DurableDir log_dir, DurableDir head_dir,
                          std::optional<SegmentWriter> writer, uint64_t active_segment, uint64_t durable_watermark,
                          uint64_t generation, OptionalKey key, FrameCipherPtr cipher, WalOptions options) {
    auto root = duplicate_root(db_root);
    if (!root) {
        if (writer) writer->close();
        return fail(std::move(root.error()));
    }
    Wal wal;
    wal.db_root_ = std::move(*root);
    wal.log_dir_ = std::move(log_dir);
    wal.head_dir_ = std::move(head_dir);
    wal.writer_ = std::move(writer);
    wal.active_segment_ = active_segment;
    wal.durable_watermark_ = durable_watermark;
    wal.generation_ = generation;
    // Every assembly with a writer follows a head naming its whole file.
    wal.head_length_ = wal.writer_ ? wal.writer_->length() : 0;
    if (key) wal.key_.emplace(*key);
    wal.cipher_ = std::move(cipher);
    wal.options_ = options;
    return wal;
}

Wal::~Wal() {
    if (writer_) writer_->close_unflushed();
}

OptionalKey Wal::key() const {
    if (!key_) return std::nullopt;
    return key_->view();
}

Result<Wal> Wal::create(const DurableDir& db_root, uint64_t base_sequence, OptionalKey key, WalOptions options) {
    // Under a creation's deferral the log directory's entry and the first
    // segment's are flushed with the rest of the creation's entries, just
    // before the head (a commit point) names them.
    auto log_dir = create_dir_all_durable(db_root, kWalDirName);
    if (!log_dir) return fail(Error::io(std::move(log_dir.error())));
    auto existing = scan_wal_segments(*log_dir);
    if (!existing) return fail(std::move(existing.error()));
    if (!existing->empty()) return fail(Error::corrupt_wal(0, "refuses to create a shared WAL over existing segments"));
    auto cipher = cipher_for(key);
    if (!cipher) return fail(std::move(cipher.error()));
    auto writer = SegmentWriter::create_in_dir(*log_dir, 0, base_sequence, *cipher, Digest32{});
    if (!writer) return fail(std::move(writer.error()));
    bool published = false;
    auto head_dir = open_wal_head_dir(db_root);
    auto head = head_dir ? write_wal_head(*head_dir, *log_dir, 0, 0, key, &published)
                         : Result<WalHead>(fail(std::move(head_dir.error())));
    if (!head) {
        writer->close();
        if (!published) (void)remove_durable_file(*log_dir, segment_file_name(0));
        return fail(std::move(head.error()));
    }
    return assemble(db_root, std::move(*log_dir), std::move(*head_dir), std::move(*writer), 0, base_sequence, 0, key,
                    std::move(*cipher), options);
}

Result<std::vector<WalRecord>> Wal::plan_recovery(const DurableDir& db_root, OptionalKey key) {
    auto log = read_existing_log(db_root, key, nullptr);
    if (!log) return fail(std::move(log.error()));
    return std::move(log->records);
}

Result<PlannedLog> Wal::plan_open(const DurableDir& db_root, OptionalKey key, const DurableDir* meta_dir) {
    return read_existing_log(db_root, key, meta_dir);
}

Result<Wal> Wal::open(const DurableDir& db_root, uint64_t base_sequence, OptionalKey key, const PlannedLog& planned,
                      WalOptions options, const DurableDir* meta_dir) {
    auto log_dir = open_existing_log_dir(db_root);
    if (!log_dir) return fail(std::move(log_dir.error()));
    auto cipher = cipher_for(key);
    if (!cipher) return fail(std::move(cipher.error()));
    if (auto same = check_log_as_planned(db_root, *log_dir, key, planned, meta_dir); !same) return fail(std::move(same.error()));
    if (planned.orphan) {
        if (auto ok = remove_durable_file(*log_dir, segment_file_name(*planned.orphan)); !ok) {
            return fail(Error::io(std::move(ok.error())));
        }
    }

    // Planning validated the layout and read the records with the orphan
    // treated as absent, which is the log as it now stands.
    const WalLayout& layout = planned.layout;
    if (layout.segments.empty()) {
        return fail(
            Error::corrupt_wal(0, "existing database has no WAL segments").in_file({log_dir->path, std::nullopt}));
    }
    const std::vector<WalRecord>& plan = planned.records;
    if (!layout.head) return fail(Error::corrupt_wal(0, "validated WAL layout has no durable WAL head"));
    const WalHead head = *layout.head;
    const uint64_t n = head.segment_number;

    // Cut what follows the committed frames: it was never committed (zeros
    // written ahead, a torn frame, a transaction cut short).
    const uint64_t committed = planned.committed_end;
    if (committed < head.durable_length) {
        return fail(Error::corrupt_wal(committed, "WAL plan ends before the durable head's length"));
    }
    const std::string name = segment_file_name(n);
    auto opened = open_checked_durable_file_rw(*log_dir, name);
    if (!opened) return fail(Error::io(std::move(opened.error())));
    platform::fs::UniqueFd& file = opened->fd;
    if (opened->status.size != committed) {
        if (auto cut = platform::fs::set_file_length(file.get(), committed); !cut) {
            return fail(Error::io(std::move(cut.error())));
        }
        if (auto ok = platform::fs::sync_fd(file.get()); !ok) return fail(Error::io(std::move(ok.error())));
    }
    // The cut segment is exactly its committed frames: their digest is the
    // head's when the head names them all (checked by the layout's
    // validation), else read from the file as it now stands.
    Digest32 link = head.prefix_digest;
    if (committed != head.durable_length && planned.head_segment_file && planned.head_segment_file->size == committed) {
        link = planned.head_segment_file->digest;
    } else if (committed != head.durable_length) {
        auto read_fd = open_checked_durable_file_for_read(*log_dir, name);
        if (!read_fd) return fail(Error::io(std::move(read_fd.error())));
        auto digest = prefix_digest(std::move(*read_fd), join_path(log_dir->path, name), committed);
        if (!digest) return fail(std::move(digest.error()));
        link = *digest;
    }

    uint64_t next_sequence = base_sequence + 1;
    uint64_t watermark = base_sequence;
    if (!plan.empty()) {
        const uint64_t last = plan.back().sequence;
        if (last == UINT64_MAX) return fail(Error::full("WAL sequence namespace exhausted"));
        next_sequence = last + 1;
        watermark = last;
    }
    // The segment, now `committed` bytes long, is taken up again through
    // the file the cut opened, or closed here when it is not.
    auto resumed = resume_empty_segment(*log_dir, head, *cipher, std::move(file), committed);
    if (!resumed) return fail(std::move(resumed.error()));
    if (*resumed) {
        (*resumed)->set_next_sequence(next_sequence);
        auto head_dir = open_wal_head_dir(db_root);
        if (!head_dir) {
            (*resumed)->close();
            return fail(std::move(head_dir.error()));
        }
        // The frames this log will write past the head count only under a
        // head that says so; a held-back head will.
        if (!options.head_at_generation && !head.commits_past_length()) {
            WalHead current = head;
            current.version = kWalHeadVersion;
            if (auto published = publish_wal_head(*head_dir, current, key); !published) {
                (*resumed)->close();
                return fail(std::move(published.error()));
            }
        }
        auto wal = assemble(db_root, std::move(*log_dir), std::move(*head_dir), std::move(**resumed), n, watermark,
                            head.generation, key, std::move(*cipher), options);
        if (wal && options.head_at_generation) wal->head_pending_ = true;
        return wal;
    }
    if (n == UINT64_MAX) return fail(Error::full("WAL segment namespace exhausted"));
    if (options.head_at_generation) {
        // The new segment is made with the head that names it.
        auto head_dir = open_wal_head_dir(db_root);
        if (!head_dir) return fail(std::move(head_dir.error()));
        auto wal = assemble(db_root, std::move(*log_dir), std::move(*head_dir), std::nullopt, n, watermark,
                            head.generation, key, std::move(*cipher), options);
        if (wal) {
            wal->head_pending_ = true;
            wal->unmade_ = UnmadeSegment{n + 1, base_sequence, link, next_sequence};
        }
        return wal;
    }
    auto writer = SegmentWriter::create_in_dir(*log_dir, n + 1, base_sequence, *cipher, link);
    if (!writer) return fail(std::move(writer.error()));
    writer->set_next_sequence(next_sequence);
    bool published = false;
    auto head_dir = open_wal_head_dir(db_root);
    auto new_head = head_dir ? write_wal_head(*head_dir, *log_dir, n + 1, head.generation, key, &published)
                             : Result<WalHead>(fail(std::move(head_dir.error())));
    if (!new_head) {
        writer->close();
        // Once the new head is in place it names this segment, which must
        // then stay; otherwise it is an orphan that must go.
        if (!published) (void)remove_durable_file(*log_dir, segment_file_name(n + 1));
        return fail(std::move(new_head.error()));
    }
    return assemble(db_root, std::move(*log_dir), std::move(*head_dir), std::move(*writer), n + 1, watermark,
                    head.generation, key, std::move(*cipher), options);
}

Result<void> Wal::refuse_if_stopped() const {
    if (stopped_) {
        return fail(Error::io(IoError::with_kind(
            IoErrorKind::Other, "wal stopped after a failed head publication; reopen the database")));
    }
    if (head_pending_) {
        return fail(Error::io(IoError::with_kind(
            IoErrorKind::Other, "wal head not yet published; advance the open generation first")));
    }
    return {};
}

Result<uint64_t> Wal::append(uint64_t txn_id, Op op) {
    if (auto ok = consult_fault_point("wal.append.before"); !ok) return fail(std::move(ok.error()));
    auto sequence = write_frame(txn_id, std::move(op));
    if (!sequence) return sequence;
    if (auto ok = consult_fault_point("wal.append.after"); !ok) return fail(std::move(ok.error()));
    return sequence;
}

Result<void> Wal::check_frame_fits(uint64_t txn_id, Op& op) const {
    if (!writer_) return SegmentWriter::check_frame_fits(unmade_->next_sequence, cipher_ != nullptr, txn_id, op);
    return writer_->check_frame_fits(txn_id, op);
}

uint64_t Wal::next_sequence() const { return writer_ ? writer_->next_sequence() : unmade_->next_sequence; }

Result<uint64_t> Wal::write_frame(uint64_t txn_id, Op op) {
    // The first frame of an open whose generation waits for it: nothing of
    // the generation may be durable before the generation is.
    if (!stopped_ && deferred()) {
        if (auto published = publish_held_head(generation_); !published) return fail(std::move(published.error()));
    }
    if (auto ok = refuse_if_stopped(); !ok) return fail(std::move(ok.error()));
    return writer_->write_frame(txn_id, std::move(op));
}

Result<WalHead> Wal::active_head(uint64_t generation) const {
    auto digest = writer_->digest();
    if (!digest) return fail(std::move(digest.error()));
    WalHead head;
    head.segment_number = active_segment_;
    head.durable_length = writer_->length();
    head.generation = generation;
    head.prefix_digest = *digest;
    return head;
}

Result<WalHead> Wal::publish_active_head(uint64_t generation) {
    auto head = active_head(generation);
    if (!head) {
        stopped_ = true;
        return fail(std::move(head.error()));
    }
    auto published = publish_wal_head(head_dir_, *head, key());
    if (!published) {
        stopped_ = true;
        return published;
    }
    head_length_ = published->durable_length;
    return published;
}

Result<void> Wal::sync_and_publish_head() {
    // Both files are written and both flushes started before either is
    // waited for, so the device takes them together; the head is renamed
    // into place only once the segment's flush has succeeded, so it never
    // names bytes that are not durable. Zeros reserved past the frames make
    // the segment's flush, most of the time, one of content alone.
    if (auto reserved = writer_->reserve_tail(); !reserved) return reserved;
    if (auto started = writer_->start_sync(); !started) return started;
    // A large piece still being hashed is waited for here, as the flush
    // started above goes on.
    auto head = active_head(generation_);
    if (!head) {
        stopped_ = true;
        return fail(std::move(head.error()));
    }
    auto staged = stage_wal_head(head_dir_, *head, key());
    if (!staged) {
        stopped_ = true;
        return fail(std::move(staged.error()));
    }
    if (auto ok = writer_->sync(); !ok) return ok;
    if (auto ok = consult_fault_point("wal.fsync.after"); !ok) return fail(std::move(ok.error()));
    if (auto published = publish_staged_wal_head(std::move(*staged)); !published) {
        stopped_ = true;
        return published;
    }
    head_length_ = writer_->length();
    return {};
}

bool Wal::rotation_due() const {
    if (writer_->length() >= options_.rotate_bytes || writer_->frames() >= options_.rotate_frames) return true;
    // Leave room so that a sealed segment never runs out of nonces.
    return cipher_ && writer_->frame_counter() >= kFrameCounterLimit - 1024;
}

Result<void> Wal::rotate() {
    // The closed segment's whole content is flushed, so the writer's digest
    // is the digest of its file, which the next segment's header links to.
    auto digest = writer_->digest();
    if (!digest) {
        stopped_ = true;
        return fail(std::move(digest.error()));
    }
    const Digest32 link = *digest;
    const uint64_t next_number = active_segment_ + 1;
    auto next = SegmentWriter::create_in_dir(log_dir_, next_number, writer_->next_sequence() - 1, cipher_, link);
    if (!next) {
        stopped_ = true;
        return fail(std::move(next.error()));
    }
    WalHead head;
    head.segment_number = next_number;
    head.durable_length = next->length();
    head.generation = generation_;
    auto next_digest = next->digest();
    if (!next_digest) {
        next->close();
        (void)remove_durable_file(log_dir_, segment_file_name(next_number));
        stopped_ = true;
        return fail(std::move(next_digest.error()));
    }
    head.prefix_digest = *next_digest;
    // Publishing this head commits all of the closed segment (closed segments
    // count in full) and makes the new one active in one step. Before it, a
    // crash leaves the new file as an orphan that the next open removes.
    bool renamed = false;
    if (auto published = publish_wal_head(head_dir_, head, key(), &renamed); !published) {
        next->close();
        if (!renamed) (void)remove_durable_file(log_dir_, segment_file_name(next_number));
        stopped_ = true;
        return fail(std::move(published.error()));
    }
    closed_.push_back({active_segment_, writer_->length(), link});
    writer_->close();
    writer_ = std::move(*next);
    active_segment_ = next_number;
    head_length_ = head.durable_length;
    return {};
}

Result<bool> Wal::close_active_segment(uint64_t min_bytes) {
    if (!stopped_ && deferred()) return false;
    if (auto ok = refuse_if_stopped(); !ok) return fail(std::move(ok.error()));
    if (writer_->frames() == 0 || writer_->length() < min_bytes) return false;
    if (auto ok = writer_->seal(); !ok) {
        stopped_ = true;
        return fail(std::move(ok.error()));
    }
    if (auto ok = rotate(); !ok) return fail(std::move(ok.error()));
    durable_watermark_ = std::max(durable_watermark_, writer_->next_sequence() - 1);
    return true;
}

Result<uint64_t> Wal::sync() { return sync_publishing(false); }

Result<uint64_t> Wal::sync_and_publish() { return sync_publishing(true); }

Result<uint64_t> Wal::sync_publishing(bool publish) {
    if (!stopped_ && deferred()) {
        // No frame yet: the head found at the open names every one, and this
        // open has none to name.
        if (auto ok = consult_fault_point("wal.fsync.before"); !ok) return fail(std::move(ok.error()));
        return durable_watermark_;
    }
    if (auto ok = refuse_if_stopped(); !ok) return fail(std::move(ok.error()));
    if (auto ok = consult_fault_point("wal.fsync.before"); !ok) return fail(std::move(ok.error()));
    if (rotation_due()) {
        // Rare: the closed segment is cut to its frames and flushed whole,
        // then the next one is started and named by the head.
        if (auto ok = writer_->seal(); !ok) return fail(std::move(ok.error()));
        if (auto ok = consult_fault_point("wal.fsync.after"); !ok) return fail(std::move(ok.error()));
        if (auto ok = rotate(); !ok) return fail(std::move(ok.error()));
    } else if (writer_->length() == head_length_ && !writer_->stopped()) {
        // Nothing appended since the head was published (a close of an open
        // that wrote nothing): the head already names every frame, all of
        // them forced to disk before it was, so neither is flushed again.
        // Where a publication was due, its swap would have left the spare
        // holding these same bytes; the spare is given them unflushed, as
        // nothing reads it.
        if (publish || options_.head_publish_bytes == 0) {
            auto head = active_head(generation_);
            if (!head) {
                stopped_ = true;
                return fail(std::move(head.error()));
            }
            if (auto staged = stage_wal_head(head_dir_, *head, key()); !staged) {
                stopped_ = true;
                return fail(std::move(staged.error()));
            }
        }
    } else if (publish || options_.head_publish_bytes == 0 ||
               writer_->length() - head_length_ >= options_.head_publish_bytes) {
        if (auto ok = sync_and_publish_head(); !ok) return fail(std::move(ok.error()));
    } else {
        // The common commit: the segment's flush alone. Its frames past the
        // head are committed once durable (wal_head.h); zeros reserved past
        // them make the flush, most of the time, one of content alone.
        if (auto reserved = writer_->reserve_tail(); !reserved) return fail(std::move(reserved.error()));
        if (auto ok = writer_->sync(); !ok) return fail(std::move(ok.error()));
        if (auto ok = consult_fault_point("wal.fsync.after"); !ok) return fail(std::move(ok.error()));
    }
    durable_watermark_ = std::max(durable_watermark_, writer_->next_sequence() - 1);
    return durable_watermark_;
}

Result<void> Wal::advance_generation(uint64_t generation) {
    if (generation < generation_) {
        return fail(Error::corrupt_wal(generation, fmt::format("open generation {} precedes WAL head generation {}",
                                                               generation, generation_)));
    }
    if (stopped_) return refuse_if_stopped();
    if (head_pending_) return publish_held_head(generation);
    if (auto ok = refuse_if_stopped(); !ok) return ok;
    // A segment with no frame yet is its header, forced to disk when it was
    // made (or named by the head it was resumed under): nothing to flush.
    if (writer_->frames() != 0 || writer_->bytes_since_sync() != 0) {
        if (auto ok = writer_->sync(); !ok) return ok;
    }
    if (auto head = publish_active_head(generation); !head) return fail(std::move(head.error()));
    generation_ = generation;
    return {};
}

Result<void> Wal::defer_generation(uint64_t generation, GenerationRecorder record) {
    if (generation < generation_) {
        return fail(Error::corrupt_wal(generation, fmt::format("open generation {} precedes WAL head generation {}",
                                                               generation, generation_)));
    }
    if (stopped_) return refuse_if_stopped();
    if (!head_pending_) {
        if (auto recorded = record(db_root_, generation); !recorded) return recorded;
        return advance_generation(generation);
    }
    recorder_ = record;
    generation_ = generation;
    return {};
}

Result<void> Wal::publish_held_head(uint64_t generation) {
    // The generation is durable beside the log before the head carries it:
    // a kill between the two leaves the next open a stored generation at
    // or past this one, and no frame of it anywhere.
    if (recorder_ != nullptr) {
        if (auto recorded = recorder_(db_root_, generation); !recorded) {
            stopped_ = true;
            return recorded;
        }
        recorder_ = nullptr;
    }
    const bool made_here = unmade_.has_value();
    if (unmade_) {
        // Its header, forced to disk with its directory, is all it holds.
        // Until the head below is in place it is an orphan, which the next
        // open removes.
        auto writer = SegmentWriter::create_in_dir(log_dir_, unmade_->number, unmade_->base_sequence, cipher_,
                                                   unmade_->link);
        if (!writer) {
            stopped_ = true;
            return fail(std::move(writer.error()));
        }
        writer->set_next_sequence(unmade_->next_sequence);
        writer_ = std::move(*writer);
        active_segment_ = unmade_->number;
        unmade_.reset();
    }
    // Once renamed it names the active segment, whatever follows.
    bool published = false;
    auto head = active_head(generation);
    if (head) head = publish_wal_head(head_dir_, *head, key(), &published);
    if (!head) {
        stopped_ = true;
        if (!published && made_here) {
            writer_->close();
            (void)remove_durable_file(log_dir_, segment_file_name(active_segment_));
        }
        return fail(std::move(head.error()));
    }
    head_pending_ = false;
    head_length_ = head->durable_length;
    generation_ = generation;
    return {};
}

Result<bool> Wal::closed_segments_exceed(uint64_t limit) {
    auto segments = scan_wal_segments(log_dir_);
    if (!segments) return fail(std::move(segments.error()));
    const auto closed = static_cast<uint64_t>(
        std::count_if(segments->begin(), segments->end(), [&](uint64_t s) { return s != active_segment_; }));
    return closed > limit;
}

Result<uint64_t> Wal::reclaim_segments(uint64_t min_sequence, uint64_t retain, const LogCoverage* coverage) {
    if (auto ok = sync_and_publish(); !ok) return fail(std::move(ok.error()));
    // One read serves both the plan's checks and the choice of candidates.
    // The segments this object closed are not hashed again (run_prefix_job).
    // Every frame is read under its checks, but nothing here looks at a
    // record's rows or other byte strings (the coverage, the continuity and
    // the transactions' checks go by kinds, tables, transactions and
    // epochs): they are left out of the records, not copied and held for
    // the whole log.
    auto listed = read_wal_listing(db_root_, log_dir_, key(), std::nullopt);
    if (!listed) return fail(std::move(listed.error()));
    auto read = read_validated_segments(db_root_, log_dir_, key(), std::move(*listed), &cipher_, closed_,
                                        RecordBytes::LeftOut);
    if (!read) return fail(std::move(read.error()));
    const WalLayout* layout = &read->layout;
    std::vector<SegmentRecords>* segments = &read->segments;

    std::vector<uint64_t> retained;
    for (auto it = layout->segments.rbegin(); it != layout->segments.rend() && retained.size() < retain; ++it) {
        if (*it != active_segment_) retained.push_back(*it);
    }
    size_t candidates = 0;
    for (const SegmentRecords& s : *segments) {
        const bool below = min_sequence == UINT64_MAX || s.records.empty() ||
                           s.records.back().sequence < min_sequence;
        const bool kept = std::find(retained.begin(), retained.end(), s.segment_number) != retained.end();
        if (s.segment_number == active_segment_ || kept || !below) break;
        ++candidates;
    }
    if (coverage) {
        candidates = std::min(candidates, covered_segment_prefix(*segments, active_segment_, retain, *coverage));
    }

    std::unordered_map<uint64_t, uint64_t> commit_epoch;
    for (const SegmentRecords& s : *segments) {
        for (const WalRecord& r : s.records) {
            if (const auto* c = r.op.get_if<Op::TxnCommit>()) commit_epoch[r.txn_id] = c->epoch;
        }
    }
    std::optional<uint64_t> floor;
    for (size_t i = 0; i < candidates; ++i) {
        for (const WalRecord& r : (*segments)[i].records) {
            if (auto it = commit_epoch.find(r.txn_id); it != commit_epoch.end()) {
                floor = std::max(floor.value_or(0), it->second);
            }
        }
    }
    std::vector<uint64_t> doomed;
    for (size_t i = 0; i < candidates; ++i) doomed.push_back((*segments)[i].segment_number);
    if (auto checked = join_checked(std::move(*segments)); !checked) return fail(std::move(checked.error()));
    // Recorded before anything goes, even when no commit does: the floor's
    // presence is what tells the next open that a log not starting at its
    // first segment was trimmed, not cut.
    if (!doomed.empty()) {
        if (auto ok = raise_replication_wal_floor(db_root_, floor.value_or(0)); !ok) {
            return fail(std::move(ok.error()));
        }
    }
    uint64_t deleted = 0;
    for (uint64_t number : doomed) {
        if (auto ok = remove_durable_file(log_dir_, segment_file_name(number)); !ok) {
            return fail(Error::io(std::move(ok.error())));
        }
        ++deleted;
        std::erase_if(closed_, [&](const KnownSegmentDigest& closed) { return closed.segment_number == number; });
    }
    return deleted;
}

}  // namespace rerazuder::core
