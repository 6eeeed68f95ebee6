#pragma once

// The stacks statement threads run on. A thread given a stack by the C
// library has it trimmed at exit, so the next statement faults its pages
// back in and every core is told to drop the old mappings; a stack mapped
// here keeps its pages, and a few free ones are kept for the next threads.
// Each has a guard page below it. A stack goes back only once no thread can
// run on it any more: after its thread was joined.

#include <cstddef>
#include <mutex>
#include <vector>

#include "core/include/errors.h"

namespace rerazuder::query {

// A mapped stack: `size` usable bytes from `base` up, the guard page below.
struct ThreadStack {
    void* base = nullptr;
    std::size_t size = 0;
    explicit operator bool() const { return base != nullptr; }
};

class StackCache {
public:
    StackCache(std::size_t stack_bytes, std::size_t keep);
    ~StackCache();
    StackCache(const StackCache&) = delete;
    StackCache& operator=(const StackCache&) = delete;

    // A free stack, or a newly mapped one; the OS's refusal is an Io error.
    [[nodiscard]] core::Result<ThreadStack> take();
    // Only for a stack no thread runs on; unmapped when enough are kept.
    void give_back(ThreadStack stack);
    std::size_t free_count() const;

private:
    const std::size_t stack_bytes_;
    const std::size_t keep_;
    mutable std::mutex mu_;
    std::vector<ThreadStack> free_;
};

// The process's cache, of statement-sized stacks.
StackCache& statement_stacks();

}  // namespace rerazuder::query
