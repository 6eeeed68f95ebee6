#include "core/src/manifest/run_file_open.h"

#include "core/src/durable_file/reading.h"

namespace rerazuder::core {

Result<SortedRun> open_run_file(const std::string& path, RunSchema schema, const RunOpenOptions& options) {
    auto file = open_regular_file(path);
    if (!file) return fail(std::move(file.error()));
    return SortedRun::open(std::move(*file), std::move(schema), options).map_error([&](Error e) {
        return std::move(e).in_file({path, std::nullopt});
    });
}

}  // namespace rerazuder::core
