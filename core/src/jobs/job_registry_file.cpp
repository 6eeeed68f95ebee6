#include "core/src/jobs/job_registry_file.h"

#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

#include "core/src/durable_file/publish.h"
#include "core/src/durable_file/reading.h"
#include "core/src/encryption/sealed_blob.h"
#include "core/src/json_read_context.h"
#include "core/src/schema/schema_json_text.h"
#include "platform/include/codec.h"
#include "platform/include/files.h"
#include "platform/include/hashing.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;

namespace {

constexpr std::array<uint8_t, 8> kJobsMagic = {'T', 'E', 'R', 'V', 'A', 'J', 'O', 'B'};
constexpr size_t kPlainHeaderSize = 40;

void write_kind(json::JsonWriter& out, const JobKind& kind) { write_job_kind_json(kind, out); }
// A job state's JSON form: its name as a string, read also as
// {"Name": null}, like every enumeration of the job records; exact,
// case-sensitive names, anything else fails listing the seven.
constexpr std::array<std::string_view, kJobStateCount> kJobStateNames = {
    "Pending", "Running", "Paused", "Cancelling", "Succeeded", "Failed", "RollingBack",
};

void write_state(json::JsonWriter& out, const JobState& state) { out.string(job_state_name(state)); }

json::ReadResult<JobState> deserialize_job_state(json::Node node) {
    return schema_json::read_unit(node, kJobStateNames).map([](std::size_t index) {
        return static_cast<JobState>(index);
    });
}

constexpr auto kTargetForm = json::record_form<JobTarget>(
    {"struct JobTarget", json::UnknownKeys::refuse}, &schema_json::read_fields, json::field("table", &JobTarget::table),
    json::field("index", &JobTarget::index).or_none().omitted_when_default());

constexpr auto kProgressForm = json::record_form<JobProgress>(
    {"struct JobProgress", json::UnknownKeys::refuse}, &schema_json::read_fields,
    json::field("fraction", &JobProgress::fraction), json::field("done", &JobProgress::done),
    json::field("total", &JobProgress::total));

json::ReadResult<JobTarget> read_target(json::Node node) { return kTargetForm.read(node); }
void write_target(json::JsonWriter& out, const JobTarget& target) { kTargetForm.write(out, target); }
json::ReadResult<JobProgress> read_progress(json::Node node) { return kProgressForm.read(node); }
void write_progress(json::JsonWriter& out, const JobProgress& progress) { kProgressForm.write(out, progress); }

constexpr auto kRecordForm = json::record_form<JobRecord>(
    {"struct JobRecord", json::UnknownKeys::refuse}, &schema_json::read_fields,
    json::field("job_id", &JobRecord::job_id), json::field("kind", &JobRecord::kind, &deserialize_job_kind, &write_kind),
    json::field("state", &JobRecord::state, &deserialize_job_state, &write_state),
    json::field("target", &JobRecord::target, &read_target, &write_target),
    json::field("definition", &JobRecord::definition).or_none().omitted_when_default(),
    json::field("progress", &JobRecord::progress, &read_progress, &write_progress),
    json::field("created_at_micros", &JobRecord::created_at_micros),
    json::field("updated_at_micros", &JobRecord::updated_at_micros),
    json::field("error", &JobRecord::error).or_none().omitted_when_default(),
    json::field("checkpoint", &JobRecord::checkpoint).or_none().omitted_when_default());

json::ReadResult<JobRecord> read_record(json::Node node) { return kRecordForm.read(node); }
void write_record(json::JsonWriter& out, const std::vector<JobRecord>& records) {
    out.begin_array();
    for (const JobRecord& record : records) kRecordForm.write(out, record);
    out.end_array();
}

constexpr auto kSnapshotForm = json::record_form<JobsSnapshot>(
    {"struct JobsSnapshot", json::UnknownKeys::refuse}, &schema_json::read_fields,
    json::field("next_job_id", &JobsSnapshot::next_job_id),
    json::field("jobs", &JobsSnapshot::jobs, json::list_of(&read_record), &write_record));

json::ReadResult<JobsSnapshot> read_snapshot(json::Node node) { return kSnapshotForm.read(node); }
void write_snapshot(json::JsonWriter& out, const JobsSnapshot& snapshot) { kSnapshotForm.write(out, snapshot); }

constexpr auto kEnvelopeForm = json::record_form<JobsEnvelope>(
    {"struct JobsEnvelope", json::UnknownKeys::refuse}, &schema_json::read_fields,
    json::field("format_version", &JobsEnvelope::format_version),
    json::field("registry", &JobsEnvelope::registry, &read_snapshot, &write_snapshot));

JobError storage(std::string text) { return JobError::storage(std::move(text)); }

JobResult<std::vector<uint8_t>> read_content(const DurableDir& root, bool& missing) {
    auto file = open_durable_file_for_read(root, kJobRegistryFile);
    if (!file) {
        if (file.error().kind() == platform::IoErrorKind::NotFound) {
            missing = true;
            return std::vector<uint8_t>{};
        }
        return tl::unexpected(JobError::io(std::move(file.error())));
    }
    using Refusal = platform::fs::BoundedReadError::Kind;
    auto bytes = platform::fs::read_whole_file_bounded(file->get(), kJobRegistryMaxBytes);
    if (bytes) return std::move(*bytes);
    switch (bytes.error().kind) {
        case Refusal::OverLimit:
            return tl::unexpected(storage(fmt::format("job registry of {} bytes exceeds the {}-byte limit",
                                                      bytes.error().file_size, kJobRegistryMaxBytes)));
        case Refusal::LengthChanged: return tl::unexpected(storage("job registry length changed while reading"));
        case Refusal::Io: break;
    }
    return tl::unexpected(JobError::io(*bytes.error().io));
}

// The body inside the file's content: opened with the key, or checked
// against the magic and digest.
JobResult<std::string> open_body(std::span<const uint8_t> content, std::optional<KeyView> key) {
    if (key) {
        auto plain = aes_decrypt(*key, content);
        if (!plain) return tl::unexpected(storage("job registry authentication failed (wrong key or tampered)"));
        return std::string(plain->begin(), plain->end());
    }
    if (content.size() < kPlainHeaderSize || !std::equal(kJobsMagic.begin(), kJobsMagic.end(), content.begin())) {
        return tl::unexpected(storage("job registry magic mismatch (corrupt or sealed with a key)"));
    }
    const std::span<const uint8_t> body = content.subspan(kPlainHeaderSize);
    const auto digest = platform::sha256(body);
    if (!std::equal(digest.begin(), digest.end(), content.begin() + 8)) {
        return tl::unexpected(storage("job registry checksum mismatch (tampered or torn)"));
    }
    return std::string(body.begin(), body.end());
}

// The records keyed by id, checked for oversized definitions, repeated ids
// and an allocator that would hand out a used id.
JobResult<JobsSnapshot> check_snapshot(JobsSnapshot snapshot) {
    std::map<uint64_t, JobRecord> by_id;
    for (JobRecord& record : snapshot.jobs) {
        if (record.definition && record.definition->size() > kJobBlobLimit) {
            return tl::unexpected(storage(fmt::format("job {} definition is {} bytes, limit is {}", record.job_id,
                                                      record.definition->size(), kJobBlobLimit)));
        }
        const uint64_t id = record.job_id;
        if (!by_id.emplace(id, std::move(record)).second) {
            return tl::unexpected(storage("duplicate job id in registry file"));
        }
    }
    const uint64_t highest = by_id.empty() ? 0 : by_id.rbegin()->first;
    if (snapshot.next_job_id <= highest) {
        return tl::unexpected(storage(
            fmt::format("registry allocator at {} would reissue job id {}", snapshot.next_job_id, highest)));
    }
    JobsSnapshot out;
    out.next_job_id = snapshot.next_job_id;
    for (auto& [id, record] : by_id) out.jobs.push_back(std::move(record));
    return out;
}

}  // namespace

std::string encode_jobs_body(const JobsSnapshot& snapshot) {
    std::string out;
    json::JsonWriter w(out);
    kEnvelopeForm.write(w, JobsEnvelope{1, snapshot});
    return out;
}

namespace {

// Strict: undeclared and repeated fields are refused.
json::ReadResult<JobsEnvelope> decode_jobs_body(std::string_view text) {
    return read_record_text(text, [](json::Node node) { return kEnvelopeForm.read(node); });
}

// The file's bytes for `snapshot`: sealed under `key`, else plain. Storage
// "job registry seal: {}".
JobResult<std::vector<uint8_t>> jobs_file_bytes(const JobsSnapshot& snapshot, std::optional<KeyView> key) {
    const std::string body = encode_jobs_body(snapshot);
    if (key) {
        auto sealed = aes_encrypt(*key, platform::as_byte_span(body));
        if (!sealed) return tl::unexpected(storage(fmt::format("job registry seal: {}", sealed.error().message())));
        return std::move(*sealed);
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(kPlainHeaderSize + body.size());
    bytes.insert(bytes.end(), kJobsMagic.begin(), kJobsMagic.end());
    const auto digest = platform::sha256(platform::as_byte_span(body));
    bytes.insert(bytes.end(), digest.begin(), digest.end());
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

}  // namespace

namespace {

JobResult<std::vector<uint8_t>> fitting_jobs_file_bytes(const JobsSnapshot& snapshot, std::optional<KeyView> key,
                                                        uint64_t limit_bytes) {
    auto bytes = jobs_file_bytes(snapshot, key);
    if (!bytes) return tl::unexpected(std::move(bytes.error()));
    // Records are never deleted, so the file only grows; one the load would
    // refuse would make the database unopenable.
    if (bytes->size() > limit_bytes) {
        return tl::unexpected(
            storage(fmt::format("job registry of {} bytes exceeds the {}-byte limit", bytes->size(), limit_bytes)));
    }
    return bytes;
}

}  // namespace

JobResult<void> check_jobs_file_fits(const JobsSnapshot& snapshot, std::optional<KeyView> key, uint64_t limit_bytes) {
    auto bytes = fitting_jobs_file_bytes(snapshot, key, limit_bytes);
    if (!bytes) return tl::unexpected(std::move(bytes.error()));
    return {};
}

JobResult<void> write_jobs_file(const DurableDir& root, const JobsSnapshot& snapshot, std::optional<KeyView> key,
                                uint64_t limit_bytes) {
    auto bytes = fitting_jobs_file_bytes(snapshot, key, limit_bytes);
    if (!bytes) return tl::unexpected(std::move(bytes.error()));
    if (auto published = publish_atomic(root, kJobRegistryFile, *bytes); !published) {
        return tl::unexpected(JobError::io(std::move(published.error())));
    }
    return {};
}

namespace {

// The repair of one record after a restart; true when it changed.
bool repair_interrupted_job(JobRecord& record, uint64_t now_micros) {
    switch (record.state) {
        case JobState::Running: record.state = JobState::Paused; break;
        case JobState::Cancelling:
            record.state = JobState::Failed;
            record.error = "cancelled (process restarted while the job was cancelling)";
            break;
        case JobState::RollingBack: {
            constexpr std::string_view kInterrupted = "rollback interrupted by process restart";
            record.state = JobState::Failed;
            record.error = record.error ? fmt::format("{}; {}", *record.error, kInterrupted) : std::string(kInterrupted);
            break;
        }
        case JobState::Pending:
        case JobState::Paused:
        case JobState::Succeeded:
        case JobState::Failed: return false;
    }
    record.updated_at_micros = now_micros;
    return true;
}

}  // namespace

JobResult<LoadedJobs> read_jobs_file(const DurableDir& root, std::optional<KeyView> key, uint64_t now_micros) {
    bool missing = false;
    auto content = read_content(root, missing);
    if (!content) return tl::unexpected(std::move(content.error()));
    if (missing) return LoadedJobs{};
    auto body = open_body(*content, key);
    if (!body) return tl::unexpected(std::move(body.error()));
    auto envelope = decode_jobs_body(*body);
    if (!envelope) {
        return tl::unexpected(storage(fmt::format("job registry deserialize: {}", envelope.error().message)));
    }
    if (envelope->format_version != 1) {
        return tl::unexpected(
            storage(fmt::format("unsupported job registry format version {}", envelope->format_version)));
    }
    auto snapshot = check_snapshot(std::move(envelope->registry));
    if (!snapshot) return tl::unexpected(std::move(snapshot.error()));
    LoadedJobs loaded{std::move(*snapshot), false};
    for (JobRecord& record : loaded.snapshot.jobs) {
        if (repair_interrupted_job(record, now_micros)) loaded.repaired = true;
    }
    return loaded;
}

}  // namespace rerazuder::core
