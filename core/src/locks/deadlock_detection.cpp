#include "core/src/locks/deadlock_detection.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/src/invariant.h"

namespace rerazuder::core {
namespace {

using WaitForGraph = std::map<std::uint64_t, std::vector<std::uint64_t>>;

// An edge W -> H for every holder or earlier request H that W must wait
// for: another transaction, and at least one of the two exclusive.
WaitForGraph wait_for_graph(const LockTable& table) {
    WaitForGraph graph;
    for (const auto& [target, state] : table.states()) {
        for (std::size_t i = 0; i < state.waiters.size(); ++i) {
            const LockWaiter& waiter = state.waiters[i];
            std::vector<std::uint64_t>& successors = graph[waiter.txn_id];
            const auto blocks = [&](std::uint64_t other, bool other_exclusive) {
                return other != waiter.txn_id && (other_exclusive || waiter.exclusive);
            };
            for (const LockHolder& holder : state.holders) {
                if (blocks(holder.txn_id, holder.exclusive)) successors.push_back(holder.txn_id);
            }
            for (std::size_t j = 0; j < i; ++j) {
                if (blocks(state.waiters[j].txn_id, state.waiters[j].exclusive)) {
                    successors.push_back(state.waiters[j].txn_id);
                }
            }
        }
    }
    for (auto& [txn_id, successors] : graph) {
        std::sort(successors.begin(), successors.end());
        successors.erase(std::unique(successors.begin(), successors.end()), successors.end());
    }
    return graph;
}

enum class Mark { Visiting, Done };

// The first cycle a depth-first search finds, roots in ascending id order:
// the search path from the revisited transaction to its end.
std::optional<std::vector<std::uint64_t>> find_cycle(const WaitForGraph& graph) {
    std::unordered_map<std::uint64_t, Mark> marks;
    for (const auto& root_entry : graph) {
        const std::uint64_t root = root_entry.first;
        if (marks.contains(root)) continue;
        std::vector<std::uint64_t> path{root};
        std::vector<std::pair<std::uint64_t, std::size_t>> stack{{root, 0}};
        marks.emplace(root, Mark::Visiting);
        while (!stack.empty()) {
            auto& [txn_id, next] = stack.back();
            const auto entry = graph.find(txn_id);
            if (entry == graph.end() || next >= entry->second.size()) {
                marks[txn_id] = Mark::Done;
                path.pop_back();
                stack.pop_back();
                continue;
            }
            const std::uint64_t successor = entry->second[next++];
            const auto mark = marks.find(successor);
            if (mark == marks.end()) {
                marks.emplace(successor, Mark::Visiting);
                path.push_back(successor);
                stack.emplace_back(successor, 0);
            } else if (mark->second == Mark::Visiting) {
                const auto start = std::find(path.begin(), path.end(), successor);
                if (start == path.end()) platform::invariant_failed("a visiting node is on the stack");
                return std::vector<std::uint64_t>(start, path.end());
            }
        }
    }
    return std::nullopt;
}

// Fails the victim's queued request: the first one found in the lock table.
void fail_victim(LockTable& table, std::uint64_t victim, std::string cycle) {
    std::optional<LockTarget> waited_on;
    for (const auto& [target, state] : table.states()) {
        if (state.has_waiter(victim)) {
            waited_on = target;
            break;
        }
    }
    if (!waited_on) platform::invariant_failed("a deadlock victim has a queued request");
    (void)table.withdraw(*waited_on, victim);
    table.forget_target(*waited_on, victim);
    table.deliver(victim, wait_outcome::Deadlock{victim, std::move(cycle)});
}

}  // namespace

void detect_deadlocks(LockTable& table) {
    while (table.waiting_count() != 0) {
        const std::optional<std::vector<std::uint64_t>> cycle = find_cycle(wait_for_graph(table));
        if (!cycle) return;
        if (cycle->empty()) platform::invariant_failed("a deadlock cycle is never empty");
        const std::uint64_t victim = *std::max_element(cycle->begin(), cycle->end());
        fail_victim(table, victim, fmt::format("{}", fmt::join(*cycle, " \u2192 ")));
    }
}

}  // namespace rerazuder::core
