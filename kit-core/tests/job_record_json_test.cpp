#include "kit-core/src/schema/job_record_json.h"

#include <gtest/gtest.h>

#include <limits>

namespace rerazuder::kit {
namespace {

core::JobRecord pending() {
    core::JobRecord r;
    r.job_id = 7;
    r.target.table = "users";
    r.progress = {0.5, 1, 2};
    r.created_at_micros = 100;
    r.updated_at_micros = 200;
    return r;
}

TEST(KitJobRecordJsonTest, AbsentFieldsAreLeftOut) {
    EXPECT_EQ(job_record_json(pending()),
              R"({"job_id":7,"kind":"IndexBuild","state":"Pending","target":{"table":"users"},)"
              R"("progress":{"fraction":0.5,"done":1,"total":2},)"
              R"("created_at_micros":100,"updated_at_micros":200})");
}

TEST(KitJobRecordJsonTest, EveryFieldPresent) {
    core::JobRecord r = pending();
    r.kind = core::JobKind::EmbeddingGeneration;
    r.state = core::JobState::Failed;
    r.target.index = "by_\"x\"";
    r.definition = std::vector<uint8_t>{1, 2, 255};
    r.error = "boom\n";
    r.checkpoint = std::vector<uint8_t>{};
    EXPECT_EQ(job_record_json(r),
              R"({"job_id":7,"kind":"EmbeddingGeneration","state":"Failed",)"
              R"("target":{"table":"users","index":"by_\"x\""},"definition":[1,2,255],)"
              R"("progress":{"fraction":0.5,"done":1,"total":2},)"
              R"("created_at_micros":100,"updated_at_micros":200,"error":"boom\n","checkpoint":[]})");
}

TEST(KitJobRecordJsonTest, FractionText) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0.5, "0.5"},   {0.0, "0.0"},    {1.0, "1.0"},
        {1e-6, "1e-6"}, {1e-5, "0.00001"}, {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [fraction, text] : cases) {
        core::JobRecord r = pending();
        r.progress.fraction = fraction;
        const std::string json = job_record_json(r);
        EXPECT_NE(json.find("\"fraction\":" + text + ",\"done\""), std::string::npos) << json;
    }
}

}  // namespace
}  // namespace rerazuder::kit
