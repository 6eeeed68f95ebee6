#pragma once

#include <Python.h>

#include <utility>

namespace rerazuder::kitpy {

// How many guarded calls run on this thread with the interpreter lock held.
// Zero means this thread must not touch reference counts.
inline int& guarded_call_depth() {
    thread_local int depth = 0;
    return depth;
}

inline bool holds_gil() { return guarded_call_depth() > 0; }

// Lets other Python threads run while a body waits on native work. The
// thread's guarded-call depth reads zero meanwhile, so references dropped in
// that window are queued instead of released without the lock.
class ReleasedGil {
public:
    ReleasedGil() : depth_(std::exchange(guarded_call_depth(), 0)), state_(PyEval_SaveThread()) {}
    ~ReleasedGil() {
        PyEval_RestoreThread(state_);
        guarded_call_depth() = depth_;
    }
    ReleasedGil(const ReleasedGil&) = delete;
    ReleasedGil& operator=(const ReleasedGil&) = delete;

private:
    int depth_;
    PyThreadState* state_;
};

}  // namespace rerazuder::kitpy
