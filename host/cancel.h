// cancel.h -- a job's cancellation, shared by whoever cancels (a signal, a
// watcher of the print server's job state) and every stage that must stop:
// renderers, input readers, the page loop.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace inkband::host {

// Set once, never cleared. Stages poll cancelled() where they loop; a stage
// that waits inside a library (a display list, an interpreter, a child
// process) registers a callback that interrupts it. Thread-safe.
class CancelToken {
public:
    using Callback = std::function<void()>;

    // Cancels: cancelled() turns true and every registered callback runs
    // once, on this thread, under the token's lock (so a callback must not
    // call the token). Later calls do nothing.
    void cancel() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cancelled_.exchange(true)) return;
        for (Callback &callback : callbacks_)
            if (callback) callback();
        callbacks_.clear();
    }

    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

    // Registers callback to run at cancel(); runs it at once when already
    // cancelled. The slot returned clears it again (Registration does so).
    size_t onCancel(Callback callback) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!cancelled_.load()) {
                callbacks_.push_back(std::move(callback));
                return callbacks_.size();
            }
        }
        if (callback) callback();
        return 0;
    }

    // Drops the callback of slot (from onCancel) once its stage has ended;
    // after it returns the callback neither runs nor is running.
    // Slots stay valid until cancel(), which clears them all.
    void forget(size_t slot) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (slot > 0 && slot <= callbacks_.size()) callbacks_[slot - 1] = nullptr;
    }

    // A callback registered for one scope: cleared when the scope ends.
    class Registration {
    public:
        Registration(CancelToken *token, Callback callback)
            : token_(token), slot_(token ? token->onCancel(std::move(callback)) : 0) {}
        ~Registration() {
            if (token_) token_->forget(slot_);
        }
        Registration(const Registration &) = delete;
        Registration &operator=(const Registration &) = delete;

    private:
        CancelToken *token_;
        size_t slot_;
    };

private:
    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;         // guards callbacks_ and the change of cancelled_
    std::vector<Callback> callbacks_;  // run once at cancel(); null entries were forgotten
};

}  // namespace inkband::host
