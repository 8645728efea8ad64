#include "library/url-port.h"

#include "datatypes/context.h"
#include "datatypes/none.h"
#include "datatypes/object.h"
#include "datatypes/port.h"
#include "datatypes/url.h"
#include "datatypes/words.h"
#include "evaluator/evaluator.h"
#include "runtime-core/collector.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/support.h"

namespace url_port {

namespace {

// The parse-url function of the global url-parser object; internal/not-done when the
// library has not made it (or a script replaced it by something else).
Cell parse_url_function() {
    const Cell* parser = context::value_cell(words::symbol.url_parser, context::global);
    if (parser && cell::type(parser) == kTypeObject) {
        const int32_t at = object::find_symbol_index(parser, words::symbol.parse_url);
        if (at >= 0) {
            const Cell function = object::values(parser)[at];
            if (cell::type(&function) == kTypeFunction) return function;
        }
    }
    error::fire(error::internal::not_done);
}

} // namespace

// The url's parts as parse-url gives them, a port made from them and, with `open`, opened
// with the open refinements. A url the parser refuses raises script/invalid-type. Answers
// the port, pushed on the data stack. Runs user code: may collect.
Cell* make_port(const Cell* url, const action::OpenOptions& options, bool open) {
    GcRoot given(*url);
    GcRoot allowed(options.allow ? *options.allow : none::value);
    const bool with_allow = options.allow != nullptr;
    GcRoot function(parse_url_function());
    Cell* argument = stack::push(given.cell());
    GcRoot parts(interp::call_values(&function.cell(), argument, 1));
    stack::pop(1);
    if (cell::type(&parts.cell()) != kTypeObject)
        error::fire(error::script::invalid_type, {&given.cell()});
    Cell* made = stack::push(none::value);
    port::make(made, &parts.cell(), kTypePort);
    if (open) {
        // The open forwarder leaves the actor's answer in the cell it is given.
        Cell* opened = stack::push(*made);
        action::OpenOptions reopen = options;
        reopen.allow = with_allow ? &allowed.cell() : nullptr;
        port::open(opened, reopen);
        stack::pop(1);
    }
    return made;
}

} // namespace url_port
