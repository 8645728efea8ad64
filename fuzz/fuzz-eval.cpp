// The evaluator against its plain walker (eval-differential.h): a program generated from the
// input runs on both, and a difference in what they give is a finding.
#include <cstdio>
#include <cstdlib>

#include "app/boot.h"
#include "app/init.h"
#include "fuzz/big-stack.h"
#include "fuzz/eval-differential.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    runtime::init();
    boot::run();
    eval_differential::define_driver();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::string why;
    bool agree = true;
    // Never destroyed: its thread waits for work until the process ends.
    static fuzz::BigStack* const big_stack = new fuzz::BigStack;
    big_stack->run([&] { agree = eval_differential::check(data, size, &why); });
    if (!agree) {
        std::fputs(why.c_str(), stderr);
        std::abort();
    }
    return 0;
}
