#pragma once

// A fresh directory per test with small helpers to lay out fixtures and look
// at the result with plain system calls (never through the code under test).
// The tests of every layer make their scratch directories here.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/include/files.h"

namespace rerazuder::core::testing {

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "durable-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        if (made == nullptr) std::abort();
        // Canonical, so that expected paths in messages compare equal.
        path_ = std::filesystem::canonical(made).string();
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string at(const std::string& rel) const { return path_ + "/" + rel; }

    void mkdirs(const std::string& rel) const { std::filesystem::create_directories(at(rel)); }
    void write(const std::string& rel, const std::string& content) const {
        std::filesystem::create_directories(std::filesystem::path(at(rel)).parent_path());
        std::ofstream(at(rel), std::ios::binary | std::ios::trunc) << content;
    }
    void link(const std::string& target, const std::string& rel) const {
        std::filesystem::create_symlink(target, at(rel));
    }
    std::string read(const std::string& rel) const {
        std::ifstream in(at(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Present as itself (a dangling link counts).
    bool has(const std::string& rel) const {
        struct stat st {};
        return ::lstat(at(rel).c_str(), &st) == 0;
    }
    bool is_link(const std::string& rel) const {
        struct stat st {};
        return ::lstat(at(rel).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    std::vector<std::string> names(const std::string& rel = "") const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(rel.empty() ? path_ : at(rel))) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    DurableDir root() const {
        auto root = open_durable_root(path_);
        if (!root) {
            ADD_FAILURE() << root.error().text();
            return DurableDir{};
        }
        return std::move(*root);
    }

private:
    std::string path_;
};

inline std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace rerazuder::core::testing
