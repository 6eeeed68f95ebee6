#include "query/src/router/sql_transaction_spill.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/include/security/aes_gcm.h"
#include "core/include/security/authorization.h"
#include "core/include/security/random.h"
#include "core/include/security/secret_bytes.h"
#include "platform/include/files.h"
#include "query/src/router/staged_sql_transaction.h"

namespace rerazuder::query {
namespace {

static_assert(kSpillFrameLengthLimit == kStagedOperationByteLimit + core::kGcmTagSize);

// Names this use of the key and this frame layout; any change of either
// takes a new label.
constexpr char kAssociatedDataLabel[] = "rerazuder/sql-txn-spill/v1/aad";
static_assert(sizeof(kAssociatedDataLabel) - 1 == 30);

constexpr std::size_t kReadBufferSize = 8 * 1024;

QueryError state_error(const char* text) { return QueryError::invalid_query_state(text); }
QueryError io_error(platform::IoError error) { return QueryError::core(core::Error::io(std::move(error))); }

void put_be(std::uint8_t* at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
}

std::uint64_t get_be(const std::uint8_t* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | at[i];
    return value;
}

}  // namespace

std::array<std::uint8_t, kSpillAssociatedDataSize> build_spill_associated_data(std::uint64_t frame_index,
                                                                               std::uint32_t sealed_length,
                                                                               std::uint64_t counter) {
    std::array<std::uint8_t, kSpillAssociatedDataSize> aad{};
    std::memcpy(aad.data(), kAssociatedDataLabel, 30);
    put_be(aad.data() + 30, frame_index, 8);
    put_be(aad.data() + 38, sealed_length, 4);
    put_be(aad.data() + 42, counter, 8);
    return aad;
}

QueryResult<std::shared_ptr<SqlTransactionSpill>> SqlTransactionSpill::create() {
    core::SecretKey key;
    if (auto drawn = core::fill_random(key.writable()); !drawn) {
        return fail(QueryError::invalid_query_state(drawn.error().message()));
    }
    // The cipher's contexts hold the key schedule; the raw key is wiped at
    // once, not when `key` goes.
    auto cipher = core::AesGcm::create(key.view());
    core::wipe_bytes(key.writable());
    if (!cipher) return fail(state_error("failed to encrypt SQL transaction spill"));
    SpillNoncePrefix prefix{};
    if (auto drawn = core::fill_random(prefix); !drawn) {
        return fail(QueryError::invalid_query_state(drawn.error().message()));
    }
    auto file = platform::fs::create_anonymous_temp_file();
    if (!file) return fail(io_error(std::move(file.error())));
    return std::shared_ptr<SqlTransactionSpill>(new SqlTransactionSpill(std::move(*file), std::move(*cipher), prefix));
}

QueryResult<std::uint64_t> SqlTransactionSpill::write_frame(std::span<const std::uint8_t> plaintext) {
    if (plaintext.size() > kStagedOperationByteLimit) {
        return fail(QueryError::core(core::Error::resource_limit_exceeded("staged SQL operation bytes", plaintext.size(),
                                                                         kStagedOperationByteLimit)));
    }
    const std::uint64_t counter = next_counter_;
    if (counter == std::numeric_limits<std::uint64_t>::max()) {
        return fail(state_error("SQL transaction spill nonce exhausted"));
    }
    // Taken for good before anything can fail: no counter is sealed under
    // this key twice.
    next_counter_ = counter + 1;
    const std::uint64_t index = frame_count_;
    const auto sealed_length = static_cast<std::uint32_t>(plaintext.size() + core::kGcmTagSize);

    // The header and the sealed bytes in one buffer, written by one call.
    std::vector<std::uint8_t> frame(kSpillFrameHeaderSize + sealed_length);
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<std::uint8_t>(sealed_length >> (8 * i));
    std::copy(prefix_.begin(), prefix_.end(), frame.begin() + 4);
    put_be(frame.data() + 8, counter, 8);
    const auto aad = build_spill_associated_data(index, sealed_length, counter);
    const core::GcmNonceView nonce(frame.data() + 4, core::kGcmNonceSize);
    if (!cipher_.seal_into(nonce, plaintext, aad, std::span(frame).subspan(kSpillFrameHeaderSize))) {
        return fail(state_error("failed to encrypt SQL transaction spill"));
    }
    if (auto written = platform::fs::write_all_at(file_.get(), end_offset_, frame); !written) {
        return fail(io_error(std::move(written.error())));
    }
    if (index == std::numeric_limits<std::uint64_t>::max()) {
        return fail(state_error("SQL transaction spill frame count overflow"));
    }
    const std::uint64_t offset = end_offset_;
    frame_count_ = index + 1;
    end_offset_ += frame.size();
    return offset;
}

QueryResult<void> SqlTransactionSpill::cut_back(std::uint64_t offset, std::uint64_t frames) {
    if (auto cut = platform::fs::set_file_length(file_.get(), offset); !cut) {
        return fail(io_error(std::move(cut.error())));
    }
    end_offset_ = offset;
    frame_count_ = frames;
    return {};
}

SpillFrameReader::SpillFrameReader(std::shared_ptr<const SqlTransactionSpill> spill, std::uint64_t offset,
                                   std::uint64_t frame_index)
    : spill_(std::move(spill)), offset_(offset), frame_index_(frame_index) {}

// `offset_` counts the bytes handed out; the buffer is refilled only when
// it is spent, so the file is read on from `offset_`.
QueryResult<void> SpillFrameReader::read_exact(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        if (buffered_at_ == buffer_.size()) {
            if (out.size() >= kReadBufferSize) {
                // A large body goes straight to its own buffer.
                auto read = platform::fs::read_exact_at(spill_->file(), offset_, out);
                if (!read) return fail(io_error(std::move(read.error())));
                offset_ += out.size();
                return {};
            }
            buffer_.resize(kReadBufferSize);
            auto n = platform::fs::read_at_most_at(spill_->file(), offset_, buffer_);
            if (!n) return fail(io_error(std::move(n.error())));
            if (*n == 0) return fail(io_error(platform::IoError::unexpected_eof()));
            buffer_.resize(*n);
            buffered_at_ = 0;
        }
        const std::size_t take = std::min(out.size(), buffer_.size() - buffered_at_);
        std::memcpy(out.data(), buffer_.data() + buffered_at_, take);
        buffered_at_ += take;
        offset_ += take;
        out = out.subspan(take);
    }
    return {};
}

QueryResult<std::vector<std::uint8_t>> SpillFrameReader::next_frame() {
    std::array<std::uint8_t, kSpillFrameHeaderSize> header{};
    if (auto read = read_exact(std::span(header).first(4)); !read) return fail(std::move(read.error()));
    std::uint32_t sealed_length = 0;
    for (int i = 0; i < 4; ++i) sealed_length |= static_cast<std::uint32_t>(header[i]) << (8 * i);
    if (sealed_length > kSpillFrameLengthLimit) return fail(state_error("SQL transaction spill frame exceeds limit"));
    if (auto read = read_exact(std::span(header).subspan(4)); !read) return fail(std::move(read.error()));
    if (!std::equal(spill_->prefix_.begin(), spill_->prefix_.end(), header.begin() + 4)) {
        return fail(state_error("SQL transaction spill nonce prefix mismatch"));
    }
    const std::uint64_t counter = get_be(header.data() + 8, 8);
    if (last_counter_ && counter <= *last_counter_) {
        return fail(state_error("SQL transaction spill nonce order invalid"));
    }
    // Sized only once the length passed its check.
    std::vector<std::uint8_t> sealed(sealed_length);
    if (auto read = read_exact(sealed); !read) return fail(std::move(read.error()));
    const auto aad = build_spill_associated_data(frame_index_, sealed_length, counter);
    const core::GcmNonceView nonce(header.data() + 4, core::kGcmNonceSize);
    auto plaintext = spill_->cipher_.open(nonce, sealed, aad);
    if (!plaintext) return fail(state_error("SQL transaction spill authentication failed"));
    last_counter_ = counter;
    if (frame_index_ == std::numeric_limits<std::uint64_t>::max()) {
        return fail(state_error("SQL transaction spill frame count overflow"));
    }
    ++frame_index_;
    return std::move(*plaintext);
}

}  // namespace rerazuder::query
