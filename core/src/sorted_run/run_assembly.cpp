#include "core/src/sorted_run/run_assembly.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include "core/src/sorted_run/file_map.h"
#include "core/src/sorted_run/run_crypto.h"
#include "platform/src/fs/file_io.h"
#include "platform/src/fs/open.h"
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

// The metadata, header, footer and MAC, once every page is in place.
Result<RunHeader> finish_run(std::span<uint8_t> file, const RunPlan& plan, const RunToAssemble& run,
                             const RunEncryption* encryption) {
    RunHeader header = plan.header;
    header.content_hash = platform::sha256(
        file.subspan(kRunHeaderRegion, header.directory_offset - kRunHeaderRegion));
    std::copy(plan.directory_bytes.begin(), plan.directory_bytes.end(), file.begin() + header.directory_offset);
    if (run.row_id_index) {
        std::copy(run.row_id_index->begin(), run.row_id_index->end(), file.begin() + header.row_id_index_offset);
    }
    if (encryption) {
        const uint32_t len = static_cast<uint32_t>(encryption->descriptor.size());
        uint8_t* at = file.data() + header.descriptor_offset;
        for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(len >> (8 * i));
        std::copy(encryption->descriptor.begin(), encryption->descriptor.end(), at + 4);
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
    for (int i = 0; i < 8; ++i) footer[8 + i] = static_cast<uint8_t>(f >> (8 * i));
    std::copy(digest.begin(), digest.end(), footer + 16);
    if (encryption) {
        const platform::Sha256Digest mac = compute_run_metadata_mac(encryption->mac_key.view(), header_bytes,
                                                                    plan.directory_bytes, encryption->descriptor);
        std::copy(mac.begin(), mac.end(), footer + kRunFooterLen);
    }
    return header;
}

bool is_mmap_marker(const Error& error) {
    return error.is(ErrorKind::InvalidArgument) && error.text().starts_with(kMmapUnavailableMarker);
}

Result<RunHeader> write_buffered_to(int fd, const RunToAssemble& run, const RunEncryption* encryption) {
    auto assembled = assemble_run_buffered(run, encryption);
    if (!assembled) return fail(std::move(assembled.error()));
    if (auto w = platform::fs::write_all(fd, assembled->bytes); !w) return fail(io(std::move(w.error())));
    if (fsync(fd) != 0) return fail(io(platform::IoError::from_errno(errno)));
    return assembled->header;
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

}  // namespace

Result<RunHeader> assemble_run_mapped(int fd, const RunToAssemble& run, const RunEncryption* encryption) {
    auto plan = plan_run(run, encryption);
    if (!plan) return fail(std::move(plan.error()));
    if (ftruncate(fd, static_cast<off_t>(plan->file_len)) != 0) {
        return fail(io(platform::IoError::from_errno(errno)));
    }
    auto map = FileMap::map_write(fd, plan->file_len);
    if (!map) {
        return fail(Error::invalid_argument(fmt::format("{} {}", kMmapUnavailableMarker, map.error().text())));
    }
    std::span<uint8_t> file = map->writable();
    std::vector<std::optional<Error>> errors(plan->pages.size());
    tbb::parallel_for(std::size_t{0}, plan->pages.size(), [&](std::size_t i) {
        if (auto w = write_page(file, run, encryption, plan->pages[i]); !w) errors[i] = std::move(w.error());
    });
    for (auto& error : errors) {
        if (error) return fail(std::move(*error));
    }
    auto header = finish_run(file, *plan, run, encryption);
    if (!header) return header;
    if (auto flushed = map->flush(); !flushed) return fail(io(std::move(flushed.error())));
    if (fsync(fd) != 0) return fail(io(platform::IoError::from_errno(errno)));
    return header;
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

Result<RunHeader> create_run_file_mapped(const std::string& path, const RunToAssemble& run,
                                         const RunEncryption* encryption) {
    auto file = platform::fs::open_file(path, platform::fs::FileOpen::CreateNewReadWrite);
    if (!file) return fail(io(std::move(file.error())));
    auto result = closed(*file, assemble_run_mapped(file->get(), run, encryption));
    if (!result && is_mmap_marker(result.error())) unlink(path.c_str());
    return result;
}

Result<RunHeader> write_run_to_file(platform::fs::UniqueFd file, const RunToAssemble& run,
                                    std::optional<KeyView> kek, std::span<const EncryptedColumn> column_keys) {
    auto encryption = encryption_for(kek, column_keys);
    if (!encryption) return closed(file, fail(std::move(encryption.error())));
    const RunEncryption* enc = *encryption ? &**encryption : nullptr;
    auto mapped = assemble_run_mapped(file.get(), run, enc);
    if (mapped || !is_mmap_marker(mapped.error())) return closed(file, std::move(mapped));
    if (ftruncate(file.get(), 0) != 0 || lseek(file.get(), 0, SEEK_SET) != 0) {
        return closed(file, fail(io(platform::IoError::from_errno(errno))));
    }
    return closed(file, write_buffered_to(file.get(), run, enc));
}

Result<RunHeader> write_run_to_path(const std::string& path, const RunToAssemble& run, std::optional<KeyView> kek,
                                    std::span<const EncryptedColumn> column_keys) {
    auto encryption = encryption_for(kek, column_keys);
    if (!encryption) return fail(std::move(encryption.error()));
    const RunEncryption* enc = *encryption ? &**encryption : nullptr;
    auto mapped = create_run_file_mapped(path, run, enc);
    if (mapped || !is_mmap_marker(mapped.error())) return mapped;
    auto file = platform::fs::open_file(path, platform::fs::FileOpen::CreateNew);
    if (!file) return fail(io(std::move(file.error())));
    return closed(*file, write_buffered_to(file->get(), run, enc));
}

}  // namespace rerazuder::core
