#include "query/src/runtime/stack_cache.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/include/files.h"
#include "query/src/runtime/stack_budget.h"

namespace rerazuder::query {

namespace {

std::size_t page_size() {
    static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

void unmap(ThreadStack stack) {
    const std::size_t guard = page_size();
    munmap(static_cast<char*>(stack.base) - guard, stack.size + guard);
}

// Enough for a few statements at once without holding much memory idle.
constexpr std::size_t kKeptStatementStacks = 8;

}  // namespace

StackCache::StackCache(std::size_t stack_bytes, std::size_t keep)
    : stack_bytes_((stack_bytes + page_size() - 1) / page_size() * page_size()), keep_(keep) {
    free_.reserve(keep_);
}

StackCache::~StackCache() {
    for (ThreadStack stack : free_) unmap(stack);
}

core::Result<ThreadStack> StackCache::take() {
    {
        std::lock_guard lock(mu_);
        if (!free_.empty()) {
            ThreadStack stack = free_.back();
            free_.pop_back();
            return stack;
        }
    }
    const std::size_t guard = page_size();
    void* mapped = mmap(nullptr, stack_bytes_ + guard, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) {
        return core::fail(core::Error::io(platform::IoError::from_errno(errno, "SQL worker stack")));
    }
    // Stacks grow down: an overflow runs into the guard and faults.
    if (mprotect(mapped, guard, PROT_NONE) != 0) {
        const int error = errno;
        munmap(mapped, stack_bytes_ + guard);
        return core::fail(core::Error::io(platform::IoError::from_errno(error, "SQL worker stack guard")));
    }
    return ThreadStack{static_cast<char*>(mapped) + guard, stack_bytes_};
}

void StackCache::give_back(ThreadStack stack) {
    if (!stack) return;
    {
        std::lock_guard lock(mu_);
        if (free_.size() < keep_) {
            free_.push_back(stack);
            return;
        }
    }
    unmap(stack);
}

std::size_t StackCache::free_count() const {
    std::lock_guard lock(mu_);
    return free_.size();
}

StackCache& statement_stacks() {
    static StackCache* cache = new StackCache(kSqlThreadStackBytes, kKeptStatementStacks);  // outlives every thread
    return *cache;
}

}  // namespace rerazuder::query
