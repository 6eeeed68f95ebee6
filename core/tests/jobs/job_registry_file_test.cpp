#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "core/src/jobs/job_registry.h"
#include "core/src/jobs/job_registry_file.h"
#include "core/tests/wal/wal_test_support.h"
#include "platform/include/codec.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {
namespace {

using wal_test::ScratchDir;

constexpr std::array<uint8_t, 32> kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr std::array<uint8_t, 32> kOtherKey = {9};

std::vector<uint8_t> plain_file(std::string_view body) {
    std::vector<uint8_t> bytes = {'T', 'E', 'R', 'V', 'A', 'J', 'O', 'B'};
    const auto digest = platform::sha256(platform::as_byte_span(body));
    bytes.insert(bytes.end(), digest.begin(), digest.end());
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

struct JobsFile : ::testing::Test {
    ScratchDir dir;
    DurableDir root = dir.root();
    std::string path() const { return dir.file(std::string(kJobRegistryFile)); }

    JobResult<std::shared_ptr<JobRegistry>> load(std::optional<KeyView> key = std::nullopt) {
        return JobRegistry::load(root, key);
    }
    std::shared_ptr<JobRegistry> loaded(std::optional<KeyView> key = std::nullopt) {
        auto registry = load(key);
        EXPECT_TRUE(registry.has_value()) << registry.error().message();
        return registry ? *registry : nullptr;
    }
    std::string load_error(std::optional<KeyView> key = std::nullopt) {
        auto registry = load(key);
        return registry ? std::string("loaded") : registry.error().message();
    }
};

TEST_F(JobsFile, PlainLayoutIsMagicDigestAndCompactBody) {
    auto registry = loaded();
    EXPECT_FALSE(std::filesystem::exists(path())) << "an empty registry writes nothing";
    EXPECT_EQ(registry->snapshot().next_job_id, 1u);
    ASSERT_EQ(*registry->create_job(JobKind::IndexBuild, {"t", "i"}, std::vector<uint8_t>{7, 255}), 1u);
    ASSERT_EQ(*registry->create_job(JobKind::LargeImport, {"u", std::nullopt}, std::nullopt), 2u);
    const JobRecord first = *registry->get_job(1);

    const auto bytes = wal_test::read_bytes(path());
    const std::string body(bytes.begin() + 40, bytes.end());
    const std::string stamp = std::to_string(first.created_at_micros);
    const std::string second_stamp = std::to_string(registry->get_job(2)->created_at_micros);
    EXPECT_EQ(body, R"({"format_version":1,"registry":{"next_job_id":3,"jobs":[)"
                    R"({"job_id":1,"kind":"IndexBuild","state":"Pending","target":{"table":"t","index":"i"},)"
                    R"("definition":[7,255],"progress":{"fraction":0.0,"done":0,"total":0},"created_at_micros":)" +
                        stamp + R"(,"updated_at_micros":)" + stamp + "}," +
                        R"({"job_id":2,"kind":"LargeImport","state":"Pending","target":{"table":"u"},)"
                        R"("progress":{"fraction":0.0,"done":0,"total":0},"created_at_micros":)" +
                        second_stamp + R"(,"updated_at_micros":)" + second_stamp + "}]}}");
    EXPECT_EQ(bytes, plain_file(body));
    // The same snapshot writes the same bytes.
    ASSERT_TRUE(write_jobs_file(root, registry->snapshot(), std::nullopt).has_value());
    EXPECT_EQ(wal_test::read_bytes(path()), bytes);

    // Ids continue after a restart.
    auto reopened = loaded();
    EXPECT_EQ(reopened->snapshot(), registry->snapshot());
    EXPECT_EQ(*reopened->create_job(JobKind::IndexBuild, {"t", "j"}, std::nullopt), 3u);
}

TEST_F(JobsFile, SealedFormHasNoMagicAndAFreshNonceEachSave) {
    auto registry = loaded(KeyView(kKey));
    ASSERT_TRUE(registry->create_job(JobKind::IndexBuild, {"t", "i"}, std::nullopt).has_value());
    const auto sealed = wal_test::read_bytes(path());
    const std::string body = encode_jobs_body(registry->snapshot());
    EXPECT_EQ(sealed.size(), body.size() + 28);
    EXPECT_NE(std::string(sealed.begin(), sealed.begin() + 8), "TERVAJOB");
    ASSERT_TRUE(write_jobs_file(root, registry->snapshot(), KeyView(kKey)).has_value());
    EXPECT_NE(wal_test::read_bytes(path()), sealed);
    EXPECT_EQ(loaded(KeyView(kKey))->snapshot(), registry->snapshot());

    EXPECT_EQ(load_error(KeyView(kOtherKey)),
              "job registry storage: job registry authentication failed (wrong key or tampered)");
    EXPECT_EQ(load_error(), "job registry storage: job registry magic mismatch (corrupt or sealed with a key)");
    wal_test::flip_byte(path(), sealed.size() / 2);
    EXPECT_EQ(load_error(KeyView(kKey)),
              "job registry storage: job registry authentication failed (wrong key or tampered)");
}

TEST_F(JobsFile, DamagedOrForeignFilesAreRefused) {
    ASSERT_TRUE(loaded()->create_job(JobKind::IndexBuild, {"t", "i"}, std::nullopt).has_value());
    const auto good = wal_test::read_bytes(path());
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"last byte flipped", [&] { auto b = good; b.back() ^= 1; return b; }(),
         "job registry checksum mismatch (tampered or torn)"},
        {"digest byte flipped", [&] { auto b = good; b[8] ^= 1; return b; }(),
         "job registry checksum mismatch (tampered or torn)"},
        {"first byte flipped", [&] { auto b = good; b[0] ^= 1; return b; }(),
         "job registry magic mismatch (corrupt or sealed with a key)"},
        {"39 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 39),
         "job registry magic mismatch (corrupt or sealed with a key)"},
        {"next_job_id 0", plain_file(R"({"format_version":1,"registry":{"next_job_id":0,"jobs":[]}})"),
         "registry allocator at 0 would reissue job id 0"},
        {"format version 2", plain_file(R"({"format_version":2,"registry":{"next_job_id":1,"jobs":[]}})"),
         "unsupported job registry format version 2"},
    };
    for (const auto& c : cases) {
        wal_test::write_bytes(path(), c.bytes);
        EXPECT_EQ(load_error(), std::string("job registry storage: ") + c.message) << c.what;
    }
    // A plain file read with a key.
    wal_test::write_bytes(path(), good);
    EXPECT_EQ(load_error(KeyView(kKey)),
              "job registry storage: job registry authentication failed (wrong key or tampered)");
}

TEST_F(JobsFile, AFileAboveTheLoadLimitIsRefusedBeforeItIsRead) {
    wal_test::write_bytes(path(), {});
    // Sparse: the size alone refuses it.
    std::filesystem::resize_file(path(), kJobRegistryMaxBytes + 1);
    EXPECT_EQ(load_error(), "job registry storage: job registry of 67108865 bytes exceeds the 67108864-byte limit");
}

TEST_F(JobsFile, BodiesAreReadStrictly) {
    const std::string job5 =
        R"({"job_id":5,"kind":"IndexBuild","state":"Succeeded","target":{"table":"t","index":"i"},)"
        R"("progress":{"fraction":1.0,"done":7,"total":7},"created_at_micros":1,"updated_at_micros":2})";
    const struct {
        std::string body;
        std::string message;  // empty: loads
    } cases[] = {
        {R"({"format_version":1,"registry":{"next_job_id":5,"jobs":[)" + job5 + "]}}",
         "registry allocator at 5 would reissue job id 5"},
        {R"({"format_version":1,"registry":{"next_job_id":9,"jobs":[)" + job5 + "," + job5 + "]}}",
         "duplicate job id in registry file"},
        {R"({"format_version":1,"registry":{"next_job_id":1,"jobs":[],"extra":1}})", "job registry deserialize: "},
        {R"({"format_version":1,"format_version":1,"registry":{"next_job_id":1,"jobs":[]}})",
         "job registry deserialize: "},
        {R"({"format_version":1})", "job registry deserialize: "},
        {R"({"format_version":1,"registry":{"next_job_id":1,"jobs":[]}} x)", "job registry deserialize: "},
        // Whitespace around, states as unit objects, null optionals.
        {R"(  {"format_version":1,"registry":{"next_job_id":6,"jobs":[{"job_id":5,"kind":{"IndexBuild":null},)"
         R"("state":{"Failed":null},"target":{"table":"t","index":null},"definition":null,"progress":)"
         R"({"fraction":0.5,"done":1,"total":2},"created_at_micros":1,"updated_at_micros":2,"error":null,)"
         R"("checkpoint":null}]}} )",
         ""},
    };
    for (const auto& c : cases) {
        wal_test::write_bytes(path(), plain_file(c.body));
        const std::string error = load_error();
        if (c.message.empty()) {
            EXPECT_EQ(error, "loaded") << c.body;
        } else {
            EXPECT_EQ(error.rfind("job registry storage: " + c.message, 0), 0u) << error << "\n" << c.body;
        }
    }
    // The last body loaded without a repair: the file was not rewritten.
    EXPECT_EQ(wal_test::read_bytes(path()), plain_file(cases[std::size(cases) - 1].body));
    const JobRecord job = *loaded()->get_job(5);
    EXPECT_EQ(job.state, JobState::Failed);
    EXPECT_EQ(job.target.index, std::nullopt);
    EXPECT_EQ(job.definition, std::nullopt);
}

TEST_F(JobsFile, TheLoadRepairsInterruptedJobsAndRewritesTheFile) {
    auto record = [](uint64_t id, const char* state, const char* error) {
        std::string out = R"({"job_id":)" + std::to_string(id) + R"(,"kind":"IndexBuild","state":")" + state +
                          R"(","target":{"table":"t","index":"i"},"progress":{"fraction":0.0,"done":0,"total":0},)"
                          R"("created_at_micros":1,"updated_at_micros":1)";
        if (error != nullptr) out += std::string(R"(,"error":")") + error + "\"";
        return out + "}";
    };
    const std::string body = R"({"format_version":1,"registry":{"next_job_id":7,"jobs":[)" +
                             record(1, "Running", "kept") + "," + record(2, "RollingBack", "build failed") + "," +
                             record(3, "RollingBack", nullptr) + "," + record(4, "Cancelling", "earlier") + "," +
                             record(5, "Pending", nullptr) + "," + record(6, "Paused", nullptr) + "]}}";
    wal_test::write_bytes(path(), plain_file(body));
    const uint64_t before = job_now_micros();
    auto registry = loaded();
    const struct {
        uint64_t id;
        JobState state;
        std::optional<std::string> error;
        bool stamped;
    } expected[] = {
        {1, JobState::Paused, "kept", true},
        {2, JobState::Failed, "build failed; rollback interrupted by process restart", true},
        {3, JobState::Failed, "rollback interrupted by process restart", true},
        {4, JobState::Failed, "cancelled (process restarted while the job was cancelling)", true},
        {5, JobState::Pending, std::nullopt, false},
        {6, JobState::Paused, std::nullopt, false},
    };
    for (const auto& e : expected) {
        const JobRecord job = *registry->get_job(e.id);
        EXPECT_EQ(job.state, e.state) << e.id;
        EXPECT_EQ(job.error, e.error) << e.id;
        EXPECT_EQ(job.updated_at_micros >= before, e.stamped) << e.id;
    }
    // Written before the load returned: a second load finds it repaired.
    EXPECT_EQ(wal_test::read_bytes(path()), plain_file(encode_jobs_body(registry->snapshot())));
    EXPECT_EQ(loaded()->snapshot(), registry->snapshot());
}

TEST_F(JobsFile, ASaveThatWouldOutgrowTheLoadLimitIsRefusedKeepingTheOldFile) {
    auto registry = loaded();
    ASSERT_TRUE(registry->create_job(JobKind::IndexBuild, {"t", "i"}, std::nullopt).has_value());
    const auto before = wal_test::read_bytes(path());
    const JobsSnapshot snapshot = registry->snapshot();
    registry->set_file_limit_for_testing(before.size());
    auto refused = registry->create_job(JobKind::IndexBuild, {"t", "j"}, std::nullopt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), JobErrorKind::Storage);
    EXPECT_EQ(refused.error().text().rfind("job registry of ", 0), 0u) << refused.error().text();
    EXPECT_NE(refused.error().text().find(" bytes exceeds the " + std::to_string(before.size()) + "-byte limit"),
              std::string::npos)
        << refused.error().text();
    EXPECT_EQ(wal_test::read_bytes(path()), before);
    EXPECT_EQ(registry->snapshot(), snapshot);
    EXPECT_FALSE(registry->job_cancel_flag(2));
}

}  // namespace
}  // namespace rerazuder::core
