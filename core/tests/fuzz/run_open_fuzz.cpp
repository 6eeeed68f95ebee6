// libFuzzer target: arbitrary bytes as a sorted run file (opened with and
// without a KEK) and as a run manifest (plain and sealed). Every input must
// end in a value or an error, never a crash or an out-of-bounds read.
//
// The first byte chooses the reader: bit 0 selects the manifest reader,
// bit 1 the keyed variant; the rest is the file.

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/src/manifest/manifest.h"
#include "core/src/sorted_run/sorted_run.h"
#include "platform/include/expected.h"

namespace {

using namespace rerazuder;

constexpr std::array<uint8_t, 32> kKek{0x5A, 1, 2, 3};

std::optional<core::KeyView> key_for(uint8_t selector) {
    if (selector & 2) return core::KeyView(kKek);
    return std::nullopt;
}

void open_run(std::span<const uint8_t> bytes, std::optional<core::KeyView> kek) {
    const int fd = memfd_create("run", 0);
    if (fd < 0) return;
    platform::fs::UniqueFd file(fd);
    if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return;
    core::RunSchema schema;
    schema.schema_id = 1;
    schema.columns = {{1, core::TypeId(core::TypeKind::Int64)}, {2, core::TypeId(core::TypeKind::Bytes)}};
    core::RunOpenOptions options;
    options.kek = kek;
    (void)core::SortedRun::open(std::move(file), std::move(schema), options);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    try {
        if (selector & 1) {
            (void)core::Manifest::decode_bytes(bytes, key_for(selector));
        } else {
            open_run(bytes, key_for(selector));
        }
    } catch (const platform::InvariantFailure&) {
        // A failed invariant fails the one call, as it does under the binding.
    }
    return 0;
}
