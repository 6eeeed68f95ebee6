#include "kit-core/src/schema/job_record_json.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

void write_bytes(const std::vector<uint8_t>& bytes, json::JsonWriter& out) {
    out.begin_array();
    for (uint8_t byte : bytes) out.number(byte);
    out.end_array();
}

}  // namespace

void write_job_target(const core::JobTarget& target, json::JsonWriter& out) {
    out.begin_object();
    out.key("table");
    out.string(target.table);
    if (target.index) {
        out.key("index");
        out.string(*target.index);
    }
    out.end_object();
}

void write_job_progress(const core::JobProgress& progress, json::JsonWriter& out) {
    out.begin_object();
    out.key("fraction");
    // Not-finite fractions are written null.
    out.number(progress.fraction);
    out.key("done");
    out.number(progress.done);
    out.key("total");
    out.number(progress.total);
    out.end_object();
}

void write_job_record(const core::JobRecord& record, json::JsonWriter& out) {
    out.begin_object();
    out.key("job_id");
    out.number(record.job_id);
    out.key("kind");
    out.string(core::job_kind_name(record.kind));
    out.key("state");
    out.string(core::job_state_name(record.state));
    out.key("target");
    write_job_target(record.target, out);
    if (record.definition) {
        out.key("definition");
        write_bytes(*record.definition, out);
    }
    out.key("progress");
    write_job_progress(record.progress, out);
    out.key("created_at_micros");
    out.number(record.created_at_micros);
    out.key("updated_at_micros");
    out.number(record.updated_at_micros);
    if (record.error) {
        out.key("error");
        out.string(*record.error);
    }
    if (record.checkpoint) {
        out.key("checkpoint");
        write_bytes(*record.checkpoint, out);
    }
    out.end_object();
}

std::string job_record_json(const core::JobRecord& record) {
    std::string text;
    text.reserve(128);
    json::JsonWriter out(text);
    write_job_record(record, out);
    return text;
}

}  // namespace rerazuder::kit
