#include "core/tests/support/golden_files.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/include/json.h"

namespace rerazuder::core::goldens {
namespace {

namespace json = platform::json;

constexpr std::string_view kIndentedSame = "indented: same";

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return lines;
        start = end + 1;
    }
}

// A compact record line, laid out again with two-space indentation; none
// for a line that is not a whole object or array.
std::optional<std::string> indented(std::string_view line) {
    if (line.empty() || (line.front() != '{' && line.front() != '[')) return std::nullopt;
    auto value = json::parse_json(line);
    if (!value) return std::nullopt;
    return json::to_json_pretty_string(*value, "  ");
}

// The lines of what the writers report beside a compact form.
bool is_agreement(std::string_view line) { return line.starts_with("text: ") || line.starts_with("tree: "); }

std::string joined(const std::vector<std::string_view>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace

std::string golden_path(std::string_view folder, std::string_view name) {
    return std::string(RERAZUDER_LAYER_TESTS_DIR) + "/" + std::string(folder) + "/data/" + std::string(name) +
           ".golden";
}

std::string folded_golden(std::string_view text) {
    const std::vector<std::string_view> lines = lines_of(text);
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out.push_back(lines[i]);
        const std::optional<std::string> layout = indented(lines[i]);
        if (!layout || *layout == lines[i]) continue;
        std::size_t next = i + 1;
        while (next < lines.size() && is_agreement(lines[next])) out.push_back(lines[next++]);
        const std::vector<std::string_view> expected = lines_of(*layout);
        bool same = next + expected.size() <= lines.size();
        for (std::size_t k = 0; same && k < expected.size(); ++k) same = lines[next + k] == expected[k];
        if (same) {
            out.push_back(kIndentedSame);
            next += expected.size();
        }
        i = next - 1;
    }
    return joined(out);
}

std::string unfolded_golden(std::string_view stored) {
    std::string out;
    std::optional<std::string> layout;
    bool first = true;
    for (std::string_view line : lines_of(stored)) {
        if (!first) out += '\n';
        first = false;
        if (line == kIndentedSame) {
            out += layout ? *layout : "(no compact form above)";
            continue;
        }
        if (auto laid_out = indented(line)) layout = std::move(laid_out);
        out += line;
    }
    return out;
}

void expect_golden_file(const std::string& actual, std::string_view folder, std::string_view name) {
    const std::string path = golden_path(folder, name);
    if (std::getenv("RERAZUDER_WRITE_GOLDENS") != nullptr) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << folded_golden(actual) << '\n';
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "no golden " << path;
    std::string stored(std::istreambuf_iterator<char>(in), {});
    // The file ends with a line break that the text does not hold.
    if (stored.ends_with('\n')) stored.pop_back();
    EXPECT_EQ(actual, unfolded_golden(stored)) << "golden " << path;
}

}  // namespace rerazuder::core::goldens
