#pragma once

// The open write-ahead log of a database: the `_wal` directory, the writer of
// the active segment and what the durable head needs. Every operation on an
// open log runs under the database's WAL lock, held by the caller.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/error.h"
#include "core/src/wal/log_trim.h"
#include "core/src/wal/segment_writer.h"
#include "core/src/wal/wal_head.h"
#include "core/src/wal/wal_layout.h"
#include "core/src/wal/wal_limits.h"
#include "core/src/wal/wal_record.h"

namespace rerazuder::core {

inline constexpr const char* kWalDirName = "_wal";

// A sync publishes the head again once the active segment has grown by this
// much past the length it names: the frames past it are committed all the
// same (wal_head.h), this only bounds how many lean on their own checks.
inline constexpr uint64_t kDefaultHeadPublishBytes = 1ull << 20;

// When the active segment is closed and the next one started (at a sync),
// and when a sync publishes the head (0: at every sync).
struct WalOptions {
    uint64_t rotate_bytes = kDefaultRotateBytes;
    uint64_t rotate_frames = kDefaultRotateFrames;
    uint64_t head_publish_bytes = kDefaultHeadPublishBytes;
    // For an open that records its generation once its recovery is done:
    // the segment Wal::open would start is made only when the head naming
    // it is published, with the generation (advance_generation, or the
    // first frame after defer_generation), one head instead of two. Until
    // then the log writes nothing: an open that never writes leaves the log
    // and its head as it found them.
    bool head_at_generation = false;
};

// Stores the generation an open takes beside the log (_meta/generation),
// durably, before the log's head carries it.
using GenerationRecorder = Result<void> (*)(const DurableDir& db_root, uint64_t generation);

// What planning read, for the open that follows it: every committed record,
// in order, the layout they were read from (an orphan segment treated as
// absent; the open removes it) and where the committed frames of the head's
// segment end (at the head's length, or past it).
struct PlannedLog {
    std::vector<WalRecord> records;
    WalLayout layout;
    std::optional<uint64_t> orphan;
    uint64_t committed_end = 0;
    // The head's segment file as planning found it, when it was read whole.
    std::optional<SegmentFileDigest> head_segment_file;
};

class Wal {
public:
    // The log of a new database: segment 0 and its head, generation 0.
    static Result<Wal> create(const DurableDir& db_root, uint64_t base_sequence, OptionalKey key,
                              WalOptions options = {});
    // The log of an existing database: removes an orphan segment, cuts the
    // head's segment back to its committed frames and starts a new segment. `planned` is what plan_open
    // read under the lease this open holds: its verified layout stands, once
    // the head and the segment listing are found as it left them ("WAL
    // changed after recovery planning" otherwise), and the log is not read
    // again. `meta_dir`, when given, is the `_meta` the open's lease holds
    // (MetaDir): the head is read in it rather than reached from the root.
    static Result<Wal> open(const DurableDir& db_root, uint64_t base_sequence, OptionalKey key,
                            const PlannedLog& planned, WalOptions options = {}, const DurableDir* meta_dir = nullptr);
    // Every committed record, in order; writes nothing.
    static Result<std::vector<WalRecord>> plan_recovery(const DurableDir& db_root, OptionalKey key);
    // The same records with the layout they came from, for Wal::open.
    // `meta_dir`: as open's.
    static Result<PlannedLog> plan_open(const DurableDir& db_root, OptionalKey key,
                                        const DurableDir* meta_dir = nullptr);

    Wal(Wal&&) noexcept = default;
    Wal& operator=(Wal&&) noexcept = default;
    // Frames appended but never synced are dropped, not written out.
    ~Wal();

    // Fault points around a frame write; returns the sequence assigned.
    Result<uint64_t> append(uint64_t txn_id, Op op);
    // A frame write without the fault points (commit markers, flush records).
    Result<uint64_t> write_frame(uint64_t txn_id, Op op);
    // Whether `op` fits one frame (SegmentWriter::check_frame_fits).
    Result<void> check_frame_fits(uint64_t txn_id, Op& op) const;
    // Forces the active segment to disk: the commit point of everything
    // appended so far. Publishes the head when it is due (rotation, growth by
    // head_publish_bytes). Returns the durable watermark.
    Result<uint64_t> sync();
    // The same, with the head published: it then names every frame.
    Result<uint64_t> sync_and_publish();
    // Records the open generation in the durable head, after forcing the
    // active segment to disk; a head held back by `head_at_generation` is
    // published now, naming the new segment. CorruptWal at `generation` "open generation {}
    // precedes WAL head generation {}" for one below the head's; on any
    // failure the log keeps its old generation.
    Result<void> advance_generation(uint64_t generation);
    // For a head held back by `head_at_generation`: the generation is
    // published at the log's first frame (or by advance_generation), first
    // through `record`, then in the head naming the segment the frames go
    // to; a failure of either stops the log. Until then syncs and trims
    // write no head, and the transaction ids of this generation are on disk
    // nowhere. A log whose head is not held back publishes at once. Errors:
    // those of advance_generation.
    Result<void> defer_generation(uint64_t generation, GenerationRecorder record);
    Result<bool> closed_segments_exceed(uint64_t limit);
    // Seals the active segment and starts the next one when it holds frames
    // and at least `min_bytes`, so a trim can take covered frames that the
    // next open would otherwise read again; returns whether it did. On
    // failure the log is stopped, as after a failed rotation.
    Result<bool> close_active_segment(uint64_t min_bytes);
    // Deletes the oldest closed segments not retained and whose records all
    // lie below `min_sequence` (any, for u64::MAX) and, when `coverage` is
    // given, that the database's files cover (covered_segment_prefix);
    // returns how many.
    Result<uint64_t> reclaim_segments(uint64_t min_sequence, uint64_t retain,
                                      const LogCoverage* coverage = nullptr);

    uint64_t active_segment() const { return active_segment_; }
    uint64_t durable_watermark() const { return durable_watermark_; }
    // The generation of this open's transaction ids: the head's, or the one
    // deferred to the first frame.
    uint64_t generation() const { return generation_; }
    uint64_t next_sequence() const;
    const DurableDir& log_dir() const { return log_dir_; }
    const DurableDir& db_root() const { return db_root_; }
    OptionalKey key() const;

private:
    Wal() = default;

    // The one assembly of an open log from its parts: the root is
    // duplicated, the rest taken over. On failure `writer` is closed.
    static Result<Wal> assemble(const DurableDir& db_root, DurableDir log_dir, DurableDir head_dir,
                                std::optional<SegmentWriter> writer, uint64_t active_segment,
                                uint64_t durable_watermark, uint64_t generation, OptionalKey key,
                                FrameCipherPtr cipher, WalOptions options);
    // The held-back head published with `generation`: the recorder's file
    // first, then the segment not yet made, then the head naming it.
    Result<void> publish_held_head(uint64_t generation);
    // Whether the held-back head waits for the first frame.
    bool deferred() const { return head_pending_ && recorder_ != nullptr; }
    Result<uint64_t> sync_publishing(bool publish);

    Result<void> refuse_if_stopped() const;
    bool rotation_due() const;
    // Starts the next segment and publishes a head naming it; on failure the
    // current segment stays active.
    Result<void> rotate();
    // The head naming everything the active writer has taken so far.
    Result<WalHead> active_head(uint64_t generation) const;
    Result<WalHead> publish_active_head(uint64_t generation);
    // The sync of the active segment and the publication of its head, with
    // the two files' flushes overlapping.
    Result<void> sync_and_publish_head();

    DurableDir db_root_;
    DurableDir log_dir_;
    // `_meta`, held open for the head's publications.
    DurableDir head_dir_;
    std::optional<SegmentWriter> writer_;
    uint64_t active_segment_ = 0;
    uint64_t durable_watermark_ = 0;
    uint64_t generation_ = 0;
    // The length of the active segment the published head names.
    uint64_t head_length_ = 0;
    // The segments this object closed, with the digests its writer computed.
    std::vector<KnownSegmentDigest> closed_;
    std::optional<SecretKey> key_;
    FrameCipherPtr cipher_;
    WalOptions options_;
    // Set when a head could not be published or a rotation failed half way:
    // the files may no longer match what this object believes.
    bool stopped_ = false;
    // The active segment is not yet named by the head (head_at_generation):
    // only advance_generation may touch the log, or, once the generation is
    // deferred, the first frame.
    bool head_pending_ = false;
    // The segment the held-back head will name, when it is not yet made
    // (no writer_ then; active_segment_ is still the head's).
    struct UnmadeSegment {
        uint64_t number = 0;
        uint64_t base_sequence = 0;
        Digest32 link{};
        uint64_t next_sequence = 0;
    };
    std::optional<UnmadeSegment> unmade_;
    // Set by defer_generation: what stores the generation beside the log.
    GenerationRecorder recorder_ = nullptr;
};

}  // namespace rerazuder::core
