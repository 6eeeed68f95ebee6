#include "core/src/sorted_run/run_layout_checks.h"

#include <algorithm>
#include <array>
#include <future>
#include <limits>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/include/codec.h"
#include "platform/include/files.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

namespace {
Result<void> validate_run_header(const RunHeader& header, std::span<const uint8_t> region);
constexpr uint64_t kDigestChunk = 65536;
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

Error invalid(std::string text) { return Error::invalid_argument(std::move(text)); }

using platform::fs::read_exact_at;

// The digest of [0, end) and of [body_start, body_end) inside it. A small
// file is read once, its body's bytes fed to both; from kDigestThreadBytes
// up the body is read and digested on a thread of its own while this one
// digests the whole, so the open waits for one digest's time, not two.
struct WholeAndBody {
    platform::Sha256Digest whole;
    platform::Sha256Digest body;
};

constexpr uint64_t kDigestThreadBytes = uint64_t{1} << 20;

// The run's bytes as the digests take them: in place from its map when that
// holds them, else read in chunks.
struct DigestedFile {
    int fd;
    std::span<const uint8_t> mapped;
};

// Feeds [from, to) of the file to each hasher, `body` only the part of it
// within [body_start, body_end) (all of it when body_start is 0 and
// body_end is `to`).
Result<void> digest_range(const DigestedFile& file, uint64_t from, uint64_t to, platform::Sha256Hasher& hasher,
                          platform::Sha256Hasher* body, uint64_t body_start, uint64_t body_end) {
    if (to <= file.mapped.size()) {
        hasher.update(file.mapped.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
        const uint64_t lo = std::max(from, body_start);
        const uint64_t hi = std::min(to, body_end);
        if (body != nullptr && lo < hi) {
            body->update(file.mapped.subspan(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo)));
        }
        return {};
    }
    const int fd = file.fd;
    std::vector<uint8_t> buffer(static_cast<std::size_t>(std::min(kDigestChunk, to - from)));
    for (uint64_t at = from; at < to;) {
        const std::size_t n = static_cast<std::size_t>(std::min(kDigestChunk, to - at));
        const std::span<const uint8_t> chunk = std::span(buffer).first(n);
        if (auto r = read_exact_at(fd, at, std::span(buffer).first(n)); !r) return fail(Error::io(std::move(r.error())));
        hasher.update(chunk);
        if (body != nullptr) {
            const uint64_t lo = std::max(at, body_start);
            const uint64_t hi = std::min(at + n, body_end);
            if (lo < hi) body->update(chunk.subspan(static_cast<std::size_t>(lo - at), static_cast<std::size_t>(hi - lo)));
        }
        at += n;
    }
    return {};
}

Result<WholeAndBody> digest_whole_and_body(const DigestedFile& file, uint64_t end, uint64_t body_start,
                                           uint64_t body_end) {
    platform::Sha256Hasher whole;
    platform::Sha256Hasher body;
    body_start = std::min(body_start, end);
    body_end = std::clamp(body_end, body_start, end);
    std::future<Result<void>> body_read;
    if (end >= kDigestThreadBytes) {
        try {
            body_read = std::async(std::launch::async, [&] {
                return digest_range(file, body_start, body_end, body, nullptr, 0, 0);
            });
        } catch (const std::system_error&) {
            // No thread to be had: one read feeds both, as for a small file.
        }
    }
    if (!body_read.valid()) {
        if (auto read = digest_range(file, 0, end, whole, &body, body_start, body_end); !read) return fail(std::move(read.error()));
        return WholeAndBody{whole.finish(), body.finish()};
    }
    auto whole_read = digest_range(file, 0, end, whole, nullptr, 0, 0);
    auto body_done = body_read.get();
    // The whole file's read failure first, as one read of it reported it.
    if (!whole_read) return fail(std::move(whole_read.error()));
    if (!body_done) return fail(std::move(body_done.error()));
    return WholeAndBody{whole.finish(), body.finish()};
}

bool inside(uint64_t offset, uint64_t f) { return offset >= kRunHeaderRegion && offset <= f; }

// `out.size()` bytes at `offset`: from `mapped`, the file's bytes from
// `mapped_at` on, when it holds all of them.
tl::expected<void, platform::IoError> read_run_bytes(int fd, std::span<const uint8_t> mapped, uint64_t offset,
                                                     std::span<uint8_t> out, uint64_t mapped_at = 0) {
    if (offset >= mapped_at && offset - mapped_at <= mapped.size() &&
        out.size() <= mapped.size() - (offset - mapped_at)) {
        std::copy_n(mapped.begin() + static_cast<std::ptrdiff_t>(offset - mapped_at), out.size(), out.begin());
        return {};
    }
    return read_exact_at(fd, offset, out);
}

}  // namespace

Result<RunHeader> read_run_header(int fd, std::span<const uint8_t> mapped) {
    std::array<uint8_t, kRunHeaderRegion> region{};
    if (auto r = read_run_bytes(fd, mapped, 0, region); !r) return fail(Error::io(std::move(r.error())));
    auto header = decode_run_header(region);
    if (!header) return fail(invalid(fmt::format("bad run header: {}", header.error().message)));
    if (auto valid = validate_run_header(*header, region); !valid) return fail(std::move(valid.error()));
    return *header;
}

namespace {

Result<void> validate_run_header(const RunHeader& h, std::span<const uint8_t> region) {
    if (h.magic != kRunMagic) return fail(Error::magic_mismatch("sorted run", kRunMagic, h.magic));
    const bool bounds_ok = h.row_count == 0 ? (h.min_row_id == 0 && h.max_row_id == 0) : h.min_row_id <= h.max_row_id;
    if (h.version != kRunVersion || h.revision != kRunRevision || h.flags >= kRunFlagsLimit || !bounds_ok) {
        return fail(invalid("unsupported or invalid sorted run header"));
    }
    const std::vector<uint8_t> canonical = encode_run_header(h);
    if (canonical.size() > region.size() || !std::equal(canonical.begin(), canonical.end(), region.begin()) ||
        std::any_of(region.begin() + static_cast<std::ptrdiff_t>(canonical.size()), region.end(),
                    [](uint8_t b) { return b != 0; })) {
        return fail(invalid("sorted run header has noncanonical bytes or nonzero padding"));
    }
    return {};
}

}  // namespace

Result<void> check_run_layout(const RunHeader& h, uint64_t file_len) {
    const uint64_t f = h.footer_offset;
    const uint64_t tail = kRunFooterLen + ((h.flags & kRunFlagEncrypted) ? kRunMacLen : 0);
    if (f > kU64Max - tail) return fail(invalid("sorted run length overflow"));
    if (f < kRunHeaderRegion || f + tail != file_len) {
        return fail(invalid(fmt::format("invalid sorted run layout: footer={} file={}", f, file_len)));
    }
    const auto optional_inside = [&](uint64_t offset) { return offset == 0 || inside(offset, f); };
    if (!inside(h.directory_offset, f) || !optional_inside(h.row_id_index_offset) ||
        !optional_inside(h.descriptor_offset) || !optional_inside(h.stats_envelope_offset) ||
        h.stats_envelope_offset > kU64Max - h.stats_envelope_len || h.stats_envelope_offset + h.stats_envelope_len > f) {
        return fail(invalid("sorted run metadata offsets are outside the file"));
    }
    return {};
}

Result<uint64_t> run_file_length(int fd) {
    auto status = platform::fs::status_of(fd);
    if (!status) return fail(Error::io(std::move(status.error())));
    return status->size;
}

Result<void> check_run_footer_magic(int fd, const RunHeader& header, std::span<const uint8_t> mapped,
                                    uint64_t mapped_at) {
    std::array<uint8_t, 8> magic{};
    if (auto r = read_run_bytes(fd, mapped, header.footer_offset, magic, mapped_at); !r) {
        return fail(Error::io(std::move(r.error())));
    }
    if (magic != kRunMagic) return fail(Error::magic_mismatch("sorted run footer", kRunMagic, magic));
    return {};
}

// The checks of verify_run_file past the header's own.
Result<RunHeader> verify_run_file_after_header(int fd, const RunHeader& header, uint64_t file_len,
                                               std::span<const uint8_t> mapped) {
    if (auto layout = check_run_layout(header, file_len); !layout) return fail(std::move(layout.error()));
    std::array<uint8_t, kRunFooterLen> footer{};
    if (auto r = read_run_bytes(fd, mapped, header.footer_offset, footer); !r) return fail(Error::io(std::move(r.error())));
    std::array<uint8_t, 8> magic{};
    std::copy_n(footer.begin(), 8, magic.begin());
    if (magic != kRunMagic) return fail(Error::magic_mismatch("sorted run footer", kRunMagic, magic));
    const std::span<const uint8_t> stored = std::span(footer).subspan(16);
    // The body lies inside the digested prefix (check_run_layout): one read
    // serves both digests, checked in the same order as before.
    auto digests = digest_whole_and_body(DigestedFile{fd, mapped}, header.footer_offset, kRunHeaderRegion,
                                         header.directory_offset);
    if (!digests) return fail(std::move(digests.error()));
    const platform::Sha256Digest& whole = digests->whole;
    if (!std::equal(whole.begin(), whole.end(), stored.begin())) {
        return fail(Error::digest_mismatch("sorted run footer", stored, whole));
    }
    if (digests->body != header.content_hash) {
        return fail(Error::digest_mismatch("sorted run content hash", header.content_hash, digests->body));
    }
    return header;
}

Result<RunHeader> verify_run_file(int fd, std::span<const uint8_t> mapped) {
    auto header = read_run_header(fd, mapped);
    if (!header) return header;
    auto len = run_file_length(fd);
    if (!len) return fail(std::move(len.error()));
    return verify_run_file_after_header(fd, *header, *len, mapped);
}

Result<RunHeader> verify_run_file(int fd, uint64_t file_len, std::span<const uint8_t> mapped) {
    auto header = read_run_header(fd, mapped);
    if (!header) return header;
    return verify_run_file_after_header(fd, *header, file_len, mapped);
}

Result<ColumnDirectory> read_column_directory(int fd, const RunHeader& h, std::span<const uint8_t> mapped,
                                              uint64_t mapped_at) {
    uint64_t end = kU64Max;
    for (uint64_t candidate : {h.row_id_index_offset, h.descriptor_offset, h.stats_envelope_offset, h.footer_offset}) {
        if (candidate != 0 && candidate > h.directory_offset) end = std::min(end, candidate);
    }
    if (end == kU64Max) return fail(invalid("sorted run column directory has no end"));
    const uint64_t len = end - h.directory_offset;
    if (len > kMaxColumnDirectoryLen) {
        return fail(invalid(fmt::format("sorted run column directory length {} exceeds {}", len, kMaxColumnDirectoryLen)));
    }
    std::vector<uint8_t> bytes(static_cast<std::size_t>(len));
    if (auto r = read_run_bytes(fd, mapped, h.directory_offset, bytes, mapped_at); !r) {
        return fail(Error::io(std::move(r.error())));
    }
    auto directory = decode_column_directory(bytes);
    if (!directory) return fail(invalid(fmt::format("bad column dir: {}", directory.error().message)));
    return std::move(*directory);
}

Result<void> check_column_directory(const RunHeader& h, const ColumnDirectory& directory) {
    if (directory.size() > kMaxRunColumns || directory.size() != h.column_count) {
        return fail(invalid("sorted run column count is invalid"));
    }
    std::set<uint16_t> seen;
    std::vector<std::pair<uint64_t, uint64_t>> regions;
    regions.reserve(directory.size());
    for (const ColumnPageHeader& c : directory) {
        if (!seen.insert(c.column_id).second || c.encrypted > 1 || c.page_count != c.pages.size()) {
            return fail(invalid("sorted run column directory identity is invalid"));
        }
        if (c.region_offset > kU64Max - c.region_len) return fail(invalid("run page region overflows"));
        const uint64_t region_end = c.region_offset + c.region_len;
        if (c.region_offset < kRunHeaderRegion || region_end > h.directory_offset) {
            return fail(invalid("sorted run page region is outside its body"));
        }
        uint64_t position = c.region_offset;
        uint64_t rows = 0;
        for (const PageStat& p : c.pages) {
            if (p.offset > kU64Max - p.compressed_len) return fail(invalid("run page offset overflows"));
            const uint64_t page_end = p.offset + p.compressed_len;
            if (p.compressed_len < 1 || p.compressed_len > kMaxStoredPageLen || p.offset != position ||
                p.uncompressed_len > kMaxStoredPageLen || page_end > region_end || p.row_count > kMaxRowsPerPage) {
                return fail(invalid("sorted run page metadata is outside its region"));
            }
            position = page_end;
            if (rows > kU64Max - p.row_count) return fail(invalid("sorted run row count overflows"));
            rows += p.row_count;
        }
        if (position != region_end || rows != h.row_count) {
            return fail(invalid("sorted run page region length or row count is inconsistent"));
        }
        regions.emplace_back(c.region_offset, region_end);
    }
    std::sort(regions.begin(), regions.end());
    for (std::size_t i = 1; i < regions.size(); ++i) {
        if (regions[i].first < regions[i - 1].second) return fail(invalid("sorted run page regions overlap"));
    }
    return {};
}

}  // namespace rerazuder::core
