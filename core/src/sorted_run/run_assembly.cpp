#include "core/src/sorted_run/run_assembly.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "core/src/durable_file/staged_file.h"
#include "core/src/sorted_run/file_map.h"
#include "core/src/sorted_run/run_crypto.h"
#include "platform/include/codec.h"
#include "platform/include/files.h"
#include "platform/include/hashing.h"
#include "platform/include/expected.h"

namespace rerazuder::core {
namespace {

struct PagePlacement {
    std::size_t column = 0;
    std::size_t page = 0;
    uint64_t offset = 0;
    uint64_t stored_len = 0;
};

// Everything about the file that does not depend on page contents.
struct RunPlan {
    RunHeader header;  // complete but for content_hash
    std::vector<uint8_t> directory_bytes;
    std::vector<uint8_t> envelope_plain;  // empty when the run stores no envelope
    std::vector<PagePlacement> pages;
    uint64_t file_len = 0;
};

Error io(platform::IoError e) { return Error::io(std::move(e)); }

// Per column of `run`, its pages' codec lengths: the plan needs no page's
// bytes, so a run whose pages were written already is planned the same way.
using PageLengths = std::vector<std::vector<uint64_t>>;

PageLengths page_lengths_of(const RunToAssemble& run) {
    PageLengths lengths;
    lengths.reserve(run.columns.size());
    for (const ColumnToWrite& column : run.columns) {
        std::vector<uint64_t>& pages = lengths.emplace_back();
        pages.reserve(column.pages.size());
        for (const std::vector<uint8_t>& page : column.pages) pages.push_back(page.size());
    }
    return lengths;
}

Result<RunPlan> plan_run(const RunToAssemble& run, const RunEncryption* encryption, const PageLengths& lengths) {
    if (lengths.size() != run.columns.size()) platform::invariant_failed("run page lengths differ from its columns");
    RunPlan plan;
    const bool encrypted = encryption != nullptr;
    ColumnDirectory directory;
    directory.reserve(run.columns.size());
    std::vector<StatsEnvelopeEntry> envelope;
    uint64_t position = kRunHeaderRegion;
    for (std::size_t c = 0; c < run.columns.size(); ++c) {
        const ColumnToWrite& column = run.columns[c];
        ColumnPageHeader entry;
        entry.column_id = column.column_id;
        entry.type_code = column.type_code;
        entry.encoding = column.encoding;
        entry.encrypted = encrypted ? 1 : 0;
        const std::vector<uint64_t>& codec_lens = lengths[c];
        if (codec_lens.size() != column.stats.size()) platform::invariant_failed("run pages differ from their stats");
        entry.page_count = static_cast<uint32_t>(codec_lens.size());
        entry.region_offset = position;
        entry.pages = column.stats;
        StatsEnvelopeEntry pairs{column.column_id, {}};
        bool any_stat = false;
        for (std::size_t p = 0; p < codec_lens.size(); ++p) {
            if (encrypted && p >= kMaxEncryptedPagesPerColumn) {
                return fail(Error::full(fmt::format(
                    "column {:#x} exceeds 65534 pages; encrypted-run page-seq nonce space exhausted",
                    column.column_id)));
            }
            const uint64_t codec_len = codec_lens[p];
            const uint64_t stored_len = codec_len + (encrypted ? kGcmTagSize : 0);
            if (stored_len > kMaxStoredPageLen) {
                return fail(Error::resource_limit_exceeded("run page bytes", stored_len, kMaxStoredPageLen));
            }
            PageStat& stat = entry.pages[p];
            stat.offset = position;
            stat.compressed_len = static_cast<uint32_t>(stored_len);
            stat.uncompressed_len = static_cast<uint32_t>(codec_len);
            if (encrypted) {
                any_stat = any_stat || stat.min || stat.max;
                pairs.pages.emplace_back(std::move(stat.min), std::move(stat.max));
                stat.min.reset();
                stat.max.reset();
            }
            plan.pages.push_back({c, p, position, stored_len});
            position += stored_len;
        }
        entry.region_len = position - entry.region_offset;
        if (any_stat) envelope.push_back(std::move(pairs));
        directory.push_back(std::move(entry));
    }

    RunHeader& h = plan.header;
    h.run_id = run.run_id;
    h.schema_id = run.schema_id;
    h.epoch_created = run.epoch_created;
    h.level = run.level;
    h.flags = static_cast<uint8_t>(run.flags | (encrypted ? kRunFlagEncrypted : 0));
    h.row_id_column = run.row_id_column;
    h.row_count = run.row_count;
    h.min_row_id = run.min_row_id;
    h.max_row_id = run.max_row_id;
    h.column_count = directory.size();
    h.directory_offset = position;
    plan.directory_bytes = encode_column_directory(directory);
    position += plan.directory_bytes.size();
    if (run.row_id_index) {
        h.row_id_index_offset = position;
        position += run.row_id_index->size();
    }
    if (encrypted) {
        h.descriptor_offset = position;
        position += 4 + encryption->descriptor.size();
        if (!envelope.empty()) {
            plan.envelope_plain = encode_stats_envelope(envelope);
            h.stats_envelope_offset = position;
            h.stats_envelope_len = plan.envelope_plain.size() + kGcmTagSize;
            position += h.stats_envelope_len;
        }
    }
    h.footer_offset = position;
    plan.file_len = position + kRunFooterLen + (encrypted ? kRunMacLen : 0);
    return plan;
}

// Places one page (sealed when encrypted) at its planned offset.
Result<void> write_page(std::span<uint8_t> file, const RunToAssemble& run, const RunEncryption* encryption,
                        const PagePlacement& place) {
    const ColumnToWrite& column = run.columns[place.column];
    const std::vector<uint8_t>& page = column.pages[place.page];
    std::span<uint8_t> target = file.subspan(place.offset, place.stored_len);
    if (!encryption) {
        if (page.size() != place.stored_len) platform::invariant_failed("run page length differs from its plan");
        std::copy(page.begin(), page.end(), target.begin());
        return {};
    }
    auto sealed = encryption->cipher->encrypt(
        page_nonce(encryption->nonce_prefix, column.column_id, static_cast<uint16_t>(place.page)), page);
    if (!sealed) return fail(std::move(sealed.error()));
    if (sealed->size() != place.stored_len) platform::invariant_failed("sealed run page length differs from its plan");
    std::copy(sealed->begin(), sealed->end(), target.begin());
    return {};
}

// From this many body bytes up, the mapped assembler digests a body stored
// as its pages are (not sealed) from the pages themselves on a thread of its
// own while they are placed: the placing of a page into the file's map costs
// a fault each, about as long as the digest takes.
constexpr uint64_t kBodyDigestThreadBytes = uint64_t{1} << 20;

// The body's digest taken from the pages as given: the body is those pages
// back to back in the plan's order when nothing seals them.
platform::Sha256Digest digest_of_plain_pages(const RunToAssemble& run, const RunPlan& plan) {
    platform::Sha256Hasher hasher;
    for (const PagePlacement& place : plan.pages) hasher.update(run.columns[place.column].pages[place.page]);
    return hasher.finish();
}

// Feeds the run's body, the pages back to back, to a hasher.
using BodyFeed = std::function<Result<void>(platform::Sha256Hasher&)>;

// The metadata, header, footer and MAC, once every page is in place, written
// into `head` (the header region) and `tail` (the file from the directory
// on); the footer digest reads the body through `feed_body`.
Result<RunHeader> finish_run_ends(std::span<uint8_t> head, std::span<uint8_t> tail, const RunPlan& plan,
                                   const RunToAssemble& run, const RunEncryption* encryption,
                                   const platform::Sha256Digest& content_hash, const BodyFeed& feed_body) {
    RunHeader header = plan.header;
    header.content_hash = content_hash;
    const uint64_t from = header.directory_offset;
    if (head.size() != kRunHeaderRegion || tail.size() != plan.file_len - from) {
        platform::invariant_failed("run end written into spans of another length");
    }
    std::copy(plan.directory_bytes.begin(), plan.directory_bytes.end(), tail.begin());
    if (run.row_id_index) {
        std::copy(run.row_id_index->begin(), run.row_id_index->end(), tail.begin() + (header.row_id_index_offset - from));
    }
    if (encryption) {
        const uint32_t len = static_cast<uint32_t>(encryption->descriptor.size());
        platform::store_le<uint32_t>(tail, header.descriptor_offset - from, len);
        std::copy(encryption->descriptor.begin(), encryption->descriptor.end(),
                  tail.begin() + (header.descriptor_offset - from + 4));
        if (!plan.envelope_plain.empty()) {
            auto sealed =
                encryption->cipher->encrypt(stats_envelope_nonce(encryption->nonce_prefix), plan.envelope_plain);
            if (!sealed) return fail(std::move(sealed.error()));
            std::copy(sealed->begin(), sealed->end(), tail.begin() + (header.stats_envelope_offset - from));
        }
    }
    const std::vector<uint8_t> header_bytes = encode_run_header(header);
    if (header_bytes.size() > kRunHeaderRegion) {
        return fail(Error::invalid_argument(
            fmt::format("run header too large: {} > {}", header_bytes.size(), kRunHeaderRegion)));
    }
    std::copy(header_bytes.begin(), header_bytes.end(), head.begin());
    const uint64_t f = header.footer_offset;
    // The file's digest up to its footer: the header region, the body, then
    // the metadata.
    platform::Sha256Hasher file_digest;
    file_digest.update(head);
    if (auto fed = feed_body(file_digest); !fed) return fail(std::move(fed.error()));
    file_digest.update(tail.first(f - from));
    const platform::Sha256Digest digest = file_digest.finish();
    uint8_t* footer = tail.data() + (f - from);
    std::copy(kRunMagic.begin(), kRunMagic.end(), footer);
    platform::store_le<uint64_t>(tail, f - from + 8, f);
    std::copy(digest.begin(), digest.end(), footer + 16);
    if (encryption) {
        const platform::Sha256Digest mac = compute_run_metadata_mac(encryption->mac_key.view(), header_bytes,
                                                                    plan.directory_bytes, encryption->descriptor);
        std::copy(mac.begin(), mac.end(), footer + kRunFooterLen);
    }
    return header;
}

// The same over the whole file's bytes. `body_digest` is the body's when it
// was taken already.
Result<RunHeader> finish_run(std::span<uint8_t> file, const RunPlan& plan, const RunToAssemble& run,
                             const RunEncryption* encryption,
                             std::optional<platform::Sha256Digest> body_digest = std::nullopt) {
    const uint64_t from = plan.header.directory_offset;
    const std::span<const uint8_t> body = file.subspan(kRunHeaderRegion, from - kRunHeaderRegion);
    const platform::Sha256Digest content_hash = body_digest ? *body_digest : platform::sha256(body);
    return finish_run_ends(file.first(kRunHeaderRegion), file.subspan(from), plan, run, encryption, content_hash,
                            [body](platform::Sha256Hasher& hasher) -> Result<void> {
                                hasher.update(body);
                                return {};
                            });
}

// A new run file at `rel` under `dir`, its bytes written by `fill` into a
// temporary beside it, then flushed and renamed into place (AlreadyExists
// when the name is taken) with the directory flushed.
Result<RunHeader> publish_run_file(const DurableDir& dir, std::string_view rel,
                                   const std::function<Result<RunHeader>(int fd)>& fill) {
    auto staged = StagedFile::create(dir, rel);
    if (!staged) return fail(io(std::move(staged.error())));
    auto header = fill(staged->fd());
    if (!header) return header;
    if (auto flushed = staged->flush(); !flushed) return fail(io(std::move(flushed.error())));
    if (auto published = staged->publish(platform::fs::RenameMode::NoReplace); !published) {
        return fail(io(std::move(published.error())));
    }
    return header;
}

Result<std::optional<RunEncryption>> encryption_for(std::optional<KeyView> kek,
                                                    std::span<const EncryptedColumn> column_keys) {
    if (!kek) return std::optional<RunEncryption>();
    auto made = make_run_encryption(*kek, column_keys);
    if (!made) return fail(std::move(made.error()));
    return std::optional<RunEncryption>(std::move(*made));
}

Result<RunHeader> closed(platform::fs::UniqueFd& file, Result<RunHeader> result) {
    auto close = file.close();
    if (result && !close) return fail(io(std::move(close.error())));
    return result;
}

// Writes the run into the empty file `fd`, through a map when the system can
// map it and through a buffer otherwise. The file is not flushed.
Result<RunHeader> fill_run_file(int fd, const RunToAssemble& run, const RunEncryption* encryption) {
    auto mapped = assemble_run_mapped(fd, run, encryption);
    if (mapped) return *mapped;
    if (auto* failed = std::get_if<Error>(&mapped.error())) return fail(std::move(*failed));
    if (auto emptied = platform::fs::set_file_length(fd, 0); !emptied) return fail(io(std::move(emptied.error())));
    if (auto rewound = platform::fs::seek_to_start(fd); !rewound) return fail(io(std::move(rewound.error())));
    auto assembled = assemble_run_buffered(run, encryption);
    if (!assembled) return fail(std::move(assembled.error()));
    if (auto w = platform::fs::write_all(fd, assembled->bytes); !w) return fail(io(std::move(w.error())));
    return assembled->header;
}

}  // namespace

tl::expected<RunHeader, MappedAssemblyError> assemble_run_mapped(int fd, const RunToAssemble& run,
                                                                 const RunEncryption* encryption) {
    auto plan = plan_run(run, encryption, page_lengths_of(run));
    if (!plan) return tl::unexpected(std::move(plan.error()));
    // A page of the map the file system cannot back when it is written ends
    // the process with SIGBUS: the space is allocated first, so a full disk
    // is an error here.
    auto reserved = platform::fs::reserve_file_space(fd, plan->file_len);
    if (!reserved) return tl::unexpected(io(std::move(reserved.error())));
    if (!*reserved) return tl::unexpected(WritableMapUnavailable{platform::IoError::from_errno(EOPNOTSUPP)});
    if (auto sized = platform::fs::set_file_length(fd, plan->file_len); !sized) {
        return tl::unexpected(io(std::move(sized.error())));
    }
    auto map = FileMap::map_write(fd, plan->file_len);
    if (!map) return tl::unexpected(WritableMapUnavailable{std::move(map.error())});
    std::span<uint8_t> file = map->writable();
    // The file digest covers the header, which holds the body's: the body's
    // is taken first, beside the placing of the pages when it can be.
    std::future<platform::Sha256Digest> body_digest;
    if (encryption == nullptr && plan->header.directory_offset - kRunHeaderRegion >= kBodyDigestThreadBytes) {
        try {
            body_digest = std::async(std::launch::async, [&run, &plan] { return digest_of_plain_pages(run, *plan); });
        } catch (const std::system_error&) {
            // No thread to be had: the body is digested from the file below.
        }
    }
    std::vector<std::optional<Error>> errors(plan->pages.size());
    tbb::parallel_for(std::size_t{0}, plan->pages.size(), [&](std::size_t i) {
        if (auto w = write_page(file, run, encryption, plan->pages[i]); !w) errors[i] = std::move(w.error());
    });
    for (auto& error : errors) {
        if (error) return tl::unexpected(std::move(*error));
    }
    std::optional<platform::Sha256Digest> taken;
    if (body_digest.valid()) taken = body_digest.get();
    auto header = finish_run(file, *plan, run, encryption, taken);
    if (!header) return tl::unexpected(std::move(header.error()));
    // Not flushed here: the caller's sync of the file writes the pages the
    // map dirtied (unmapped by then) and reports their failures, and a
    // second flush of the same pages would cost the device a second round.
    return *header;
}

Result<AssembledRun> assemble_run_buffered(const RunToAssemble& run, const RunEncryption* encryption) {
    auto plan = plan_run(run, encryption, page_lengths_of(run));
    if (!plan) return fail(std::move(plan.error()));
    AssembledRun out;
    out.bytes.assign(plan->file_len, 0);
    for (const PagePlacement& place : plan->pages) {
        if (auto w = write_page(out.bytes, run, encryption, place); !w) return fail(std::move(w.error()));
    }
    auto header = finish_run(out.bytes, *plan, run, encryption);
    if (!header) return fail(std::move(header.error()));
    out.header = *header;
    return out;
}

Result<RunHeader> write_run_to_file(platform::fs::UniqueFd file, const RunToAssemble& run,
                                    std::optional<KeyView> kek, std::span<const EncryptedColumn> column_keys) {
    auto encryption = encryption_for(kek, column_keys);
    if (!encryption) return closed(file, fail(std::move(encryption.error())));
    const RunEncryption* enc = *encryption ? &**encryption : nullptr;
    auto header = fill_run_file(file.get(), run, enc);
    if (header) {
        if (auto flushed = platform::fs::sync_fd(file.get()); !flushed) header = fail(io(std::move(flushed.error())));
    }
    return closed(file, std::move(header));
}

Result<RunHeader> write_run_in(const DurableDir& dir, std::string_view rel, const RunToAssemble& run,
                               std::optional<KeyView> kek, std::span<const EncryptedColumn> column_keys) {
    auto encryption = encryption_for(kek, column_keys);
    if (!encryption) return fail(std::move(encryption.error()));
    const RunEncryption* enc = *encryption ? &**encryption : nullptr;
    return publish_run_file(dir, rel, [&](int fd) { return fill_run_file(fd, run, enc); });
}

StreamedRunFile::StreamedRunFile(int fd) : fd_(fd), body_end_(kRunHeaderRegion) {}

Result<void> StreamedRunFile::begin() {
    if (begun_) return {};
    // The header region, written over once the header is known.
    const std::vector<uint8_t> head(kRunHeaderRegion, 0);
    if (auto w = platform::fs::write_all(fd_, head); !w) return fail(io(std::move(w.error())));
    begun_ = true;
    return {};
}

Result<void> StreamedRunFile::add_page(std::span<const uint8_t> page) {
    if (auto begun = begin(); !begun) return begun;
    if (auto w = platform::fs::write_all(fd_, page); !w) return fail(io(std::move(w.error())));
    body_.update(page);
    body_end_ += page.size();
    pending_.push_back(page.size());
    return {};
}

void StreamedRunFile::end_column(ColumnToWrite column) {
    if (!column.pages.empty() || column.stats.size() != pending_.size()) {
        platform::invariant_failed("a streamed column ended with pages of its own or a stat short");
    }
    lengths_.push_back(std::move(pending_));
    pending_.clear();
    columns_.push_back(std::move(column));
}

Result<RunHeader> StreamedRunFile::finish(RunToAssemble run) {
    if (!run.columns.empty() || !pending_.empty()) {
        platform::invariant_failed("a streamed run finished with columns of its own or one not ended");
    }
    if (auto begun = begin(); !begun) return fail(std::move(begun.error()));
    run.columns = std::move(columns_);
    auto plan = plan_run(run, nullptr, lengths_);
    if (!plan) return fail(std::move(plan.error()));
    if (plan->header.directory_offset != body_end_) platform::invariant_failed("streamed run body differs from its plan");
    // The body goes to the device while it is read back for the file's
    // digest; the flush after this write then finds it under way. Only a
    // head start: the flush reports what fails.
    (void)platform::fs::start_writeback(fd_);
    std::vector<uint8_t> head(kRunHeaderRegion, 0);
    std::vector<uint8_t> tail(plan->file_len - body_end_, 0);
    const BodyFeed read_back = [this](platform::Sha256Hasher& hasher) -> Result<void> {
        std::vector<uint8_t> buffer(std::min<uint64_t>(body_end_ - kRunHeaderRegion, uint64_t{1} << 20));
        for (uint64_t at = kRunHeaderRegion; at < body_end_;) {
            const std::span<uint8_t> stretch = std::span(buffer).first(std::min<uint64_t>(buffer.size(), body_end_ - at));
            if (auto r = platform::fs::read_exact_at(fd_, at, stretch); !r) return fail(io(std::move(r.error())));
            hasher.update(stretch);
            at += stretch.size();
        }
        return {};
    };
    auto header = finish_run_ends(head, tail, *plan, run, nullptr, body_.finish(), read_back);
    if (!header) return header;
    if (auto w = platform::fs::write_all(fd_, tail); !w) return fail(io(std::move(w.error())));
    if (auto rewound = platform::fs::seek_to_start(fd_); !rewound) return fail(io(std::move(rewound.error())));
    if (auto w = platform::fs::write_all(fd_, head); !w) return fail(io(std::move(w.error())));
    return header;
}

Result<RunHeader> write_streamed_run_in(const DurableDir& dir, std::string_view rel, RunToAssemble run,
                                        const std::function<Result<void>(StreamedRunFile&, RunToAssemble&)>& add_columns) {
    return publish_run_file(dir, rel, [&](int fd) -> Result<RunHeader> {
        StreamedRunFile file(fd);
        if (auto added = add_columns(file, run); !added) return fail(std::move(added.error()));
        return file.finish(std::move(run));
    });
}

}  // namespace rerazuder::core
