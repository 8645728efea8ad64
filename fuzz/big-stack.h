// One thread with the product's big stack (256 MB) that runs the inputs of a fuzz target one
// after another: the runtime nests as deep as its own limits allow, more than the fuzzer's
// thread holds, and a thread made for each input would cost more than most inputs do.
#pragma once
#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>

namespace fuzz {

class BigStack {
public:
    BigStack() {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, size_t{256} << 20);
        pthread_t thread;
        if (pthread_create(&thread, &attr, &BigStack::main, this) != 0) std::abort();
        pthread_attr_destroy(&attr);
    }
    // Runs the job on the thread and returns when it has.
    void run(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        job_ = std::move(job);
        cv_.notify_all();
        cv_.wait(lock, [&] { return !job_; });
    }

private:
    static void* main(void* self) {
        auto* me = static_cast<BigStack*>(self);
        std::unique_lock lock(me->mutex_);
        for (;;) {
            me->cv_.wait(lock, [&] { return static_cast<bool>(me->job_); });
            me->job_();
            me->job_ = nullptr;
            me->cv_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::function<void()> job_;
};

} // namespace fuzz
