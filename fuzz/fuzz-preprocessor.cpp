// expand-directives over mutated sources: every input that loads is expanded, or the
// preprocessor stops with its own report (a halt request to the console's catch); code that
// the directives and macros run may raise, throw or quit on its own account, but nothing
// crashes or hangs. The code runs in a sandbox (fuzz-text-codec.h), on the big stack the
// runtime runs on in the product, and under a deadline: past a quarter of a second of
// processor time, a halt poll raises a user error at the next block evaluated (a chain of
// expansions that the preprocessor stops at 10,000 takes about that long, and longer under the
// sanitizers).
#include <sys/time.h>

#include <atomic>
#include <csignal>

#include "fuzz/big-stack.h"
#include "fuzz/fuzz-text-codec.h"

namespace {

std::atomic<bool> late{false};

void on_timer(int) {
    late.store(true, std::memory_order_relaxed);
    interp::ask_halt_poll();
}

bool halt_poll() {
    if (!late.load(std::memory_order_relaxed)) return false;
    const char text[] = "the fuzzing deadline passed";
    Cell* message =
        string::load_push(reinterpret_cast<const uint8_t*>(text), sizeof text - 1, string::kUtf8);
    error::fire(error::user::message, {message});
}

// A quarter of a second of processor time, then every 50 ms (each tick asks for a poll
// again, since every block evaluation takes the request); none.
void arm(bool on) {
    itimerval t{};
    if (on) {
        t.it_value.tv_usec = 250000;
        t.it_interval.tv_usec = 50000;
    }
    setitimer(ITIMER_VIRTUAL, &t, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_text_codec::init();
    std::signal(SIGVTALRM, on_timer);
    interp::set_halt_poll(halt_poll);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Never destroyed: its thread waits for work until the process ends.
    static fuzz::BigStack* const big_stack = new fuzz::BigStack;
    late.store(false, std::memory_order_relaxed);
    arm(true);
    big_stack->run([&] {
        fuzz_text_codec::test_one_input(fuzz_text_codec::check_script, "fuzz-preprocessor", data,
                                        size, false);
    });
    arm(false);
    interp::halt_requested.store(0, std::memory_order_relaxed);
    return 0;
}
