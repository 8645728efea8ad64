/*
 * Records a raised language error and throws it, and reads checked integer arguments. fire copies
 * the code's category and id and the argument cells into last_raised, tells the error_fired
 * service when one is set, then throws kThrowError. mark_raised, registered by init_support, keeps
 * the recorded cells alive through collections.
 */
#include "runtime-core/support.h"

#include <cstring>

#include "runtime-core/collector.h"
#include "runtime-core/core-services.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/throw.h"

namespace error {

Raised last_raised;

namespace {

void mark_raised() {
    collector::mark_block(last_raised.args, last_raised.args + last_raised.argc);
}

} // namespace

void fire(Code code, std::initializer_list<const Cell*> args) {
    Raised raised;
    raised.category = code.category;
    raised.id = code.id;
    for (const Cell* a : args) {
        // A fourth or later argument is dropped, since the record holds three.
        if (raised.argc == 3) break;
        raised.args[raised.argc++] = *a;
    }
    last_raised = raised;
    if (const auto told = core_services::current().error_fired) told(last_raised);
    runtime::throw_code(runtime::kThrowError);
    __builtin_unreachable();
}

void init_support() {
    collector::add_marker(mark_raised);
}

} // namespace error

namespace check {

int32_t int_arg(const Cell* value) {
    switch (cell::type(value)) {
    case kTypeInteger:
        return static_cast<int32_t>(value->w2);
    case kTypeFloat: {
        double d;
        std::memcpy(&d, &value->w2, sizeof d);
        // The negated test also sends NaN to out-of-range.
        if (!(d >= -2147483648.0 && d <= 2147483647.0))
            error::fire(error::script::out_of_range, {value});
        return static_cast<int32_t>(d);
    }
    default:
        error::fire(error::script::invalid_arg, {value});
    }
}

} // namespace check
