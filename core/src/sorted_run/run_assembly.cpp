#include "core/src/sorted_run/run_assembly.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "core/src/durable_file/staged_file.h"
#include "core/src/sorted_run/file_map.h"
#include "core/src/sorted_run/run_crypto.h"
#include "platform/src/binary_codec.h"
#include "platform/src/fs/dir_ops.h"
#include "platform/src/fs/file_io.h"
#include "platform/src/hash/sha256.h"
#include "platform/src/invariant.h"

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

Result<RunPlan> plan_run(const RunToAssemble& run, const RunEncryption* encryption) {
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
        entry.page_count = static_cast<uint32_t>(column.pages.size());
        entry.region_offset = position;
        entry.pages = column.stats;
        StatsEnvelopeEntry pairs{column.column_id, {}};
        bool any_stat = false;
        for (std::size_t p = 0; p < column.pages.size(); ++p) {
            if (encrypted && p >= kMaxEncryptedPagesPerColumn) {
                return fail(Error::full(fmt::format(
                    "column {:#x} exceeds 65534 pages; encrypted-run page-seq nonce space exhausted",
                    column.column_id)));
            }
            const uint64_t codec_len = column.pages[p].size();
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

// The metadata, header, footer and MAC, once every page is in place.
// `body_digest` is the body's when it was taken already.
Result<RunHeader> finish_run(std::span<uint8_t> file, const RunPlan& plan, const RunToAssemble& run,
                             const RunEncryption* encryption,
                             std::optional<platform::Sha256Digest> body_digest = std::nullopt) {
    RunHeader header = plan.header;
    header.content_hash = body_digest ? *body_digest
                                      : platform::sha256(file.subspan(kRunHeaderRegion,
                                                                      header.directory_offset - kRunHeaderRegion));
    std::copy(plan.directory_bytes.begin(), plan.directory_bytes.end(), file.begin() + header.directory_offset);
    if (run.row_id_index) {
        std::copy(run.row_id_index->begin(), run.row_id_index->end(), file.begin() + header.row_id_index_offset);
    }
    if (encryption) {
        const uint32_t len = static_cast<uint32_t>(encryption->descriptor.size());
        platform::store_le<uint32_t>(file, header.descriptor_offset, len);
        std::copy(encryption->descriptor.begin(), encryption->descriptor.end(),
                  file.begin() + header.descriptor_offset + 4);
        if (!plan.envelope_plain.empty()) {
            auto sealed =
                encryption->cipher->encrypt(stats_envelope_nonce(encryption->nonce_prefix), plan.envelope_plain);
            if (!sealed) return fail(std::move(sealed.error()));
            std::copy(sealed->begin(), sealed->end(), file.begin() + header.stats_envelope_offset);
        }
    }
    const std::vector<uint8_t> header_bytes = encode_run_header(header);
    if (header_bytes.size() > kRunHeaderRegion) {
        return fail(Error::invalid_argument(
            fmt::format("run header too large: {} > {}", header_bytes.size(), kRunHeaderRegion)));
    }
    std::copy(header_bytes.begin(), header_bytes.end(), file.begin());
    const uint64_t f = header.footer_offset;
    const platform::Sha256Digest digest = platform::sha256(file.first(f));
    uint8_t* footer = file.data() + f;
    std::copy(kRunMagic.begin(), kRunMagic.end(), footer);
    platform::store_le<uint64_t>(file, f + 8, f);
    std::copy(digest.begin(), digest.end(), footer + 16);
    if (encryption) {
        const platform::Sha256Digest mac = compute_run_metadata_mac(encryption->mac_key.view(), header_bytes,
                                                                    plan.directory_bytes, encryption->descriptor);
        std::copy(mac.begin(), mac.end(), footer + kRunFooterLen);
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
    auto plan = plan_run(run, encryption);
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
    auto plan = plan_run(run, encryption);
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
    auto staged = StagedFile::create(dir, rel);
    if (!staged) return fail(io(std::move(staged.error())));
    auto header = fill_run_file(staged->fd(), run, enc);
    if (!header) return header;
    if (auto flushed = staged->flush(); !flushed) return fail(io(std::move(flushed.error())));
    if (auto published = staged->publish(platform::fs::RenameMode::NoReplace); !published) {
        return fail(io(std::move(published.error())));
    }
    return header;
}

}  // namespace rerazuder::core
