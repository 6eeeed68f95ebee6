#pragma once

// Runs a test's work in a forked child that reports through a pipe. The
// parent reads whatever the child wrote until the child ended, however it
// ended, then reaps it: a kill mid-way leaves exactly the reports sent
// before it, which is what a crash test compares the reopened root with.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/src/sorted_run/parallel_workers.h"

namespace rerazuder::core::testing {

struct ChildEnd {
    bool forked = false;
    int status = 0;
    // Every byte the child wrote to its report descriptor.
    std::string reported;

    bool killed() const { return forked && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
    std::optional<int> exit_code() const {
        if (!forked || !WIFEXITED(status)) return std::nullopt;
        return WEXITSTATUS(status);
    }

    // The whole records of `T` reported, in order; a record cut by the kill
    // is left out.
    template <class T>
    std::vector<T> reports() const {
        static_assert(std::is_trivially_copyable_v<T>);
        std::vector<T> records(reported.size() / sizeof(T));
        if (!records.empty()) std::memcpy(records.data(), reported.data(), records.size() * sizeof(T));
        return records;
    }
};

// Writes one record for the parent to read back with `ChildEnd::reports`.
template <class T>
void report(int report_fd, const T& record) {
    static_assert(std::is_trivially_copyable_v<T>);
    (void)!::write(report_fd, &record, sizeof record);
}

// Forks; the child runs `body` with the write end of the pipe and exits with
// status 0 when `body` returns. A failed pipe or fork gives `forked` false.
inline ChildEnd run_in_child(const std::function<void(int report_fd)>& body) {
    ChildEnd end;
    int fds[2];
    if (::pipe(fds) != 0) return end;
    const pid_t child = fork_without_workers();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return end;
    }
    if (child == 0) {
        ::close(fds[0]);
        body(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        end.reported.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    pid_t reaped;
    while ((reaped = ::waitpid(child, &end.status, 0)) < 0 && errno == EINTR) {
    }
    end.forked = reaped == child;
    return end;
}

}  // namespace rerazuder::core::testing
