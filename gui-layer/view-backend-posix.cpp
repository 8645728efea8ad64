#include "gui-layer/view-backend.h"

#include "datatypes/string.h"
#include "runtime-core/data-stack.h"
#include "runtime-core/error-ids.h"
#include "runtime-core/support.h"

namespace view_backend {

namespace {

// Every platform routine of a build without a GUI backend.
interp::Status unavailable(const int32_t*) {
    static const char kText[] = "GUI not available in this build";
    Cell* text =
        string::load_push(reinterpret_cast<const uint8_t*>(kText), sizeof kText - 1, string::kUtf8);
    error::fire(error::kUser, error::user::message, {text});
}

#define ZAN_UNAVAILABLE(spec)                                                                      \
    { nullptr, spec, unavailable }
const routines::Routine kTable[] = {
    ZAN_UNAVAILABLE("[]"),
    ZAN_UNAVAILABLE("[]"),
    ZAN_UNAVAILABLE("[]"),
    ZAN_UNAVAILABLE("[id [integer!]]"),
    ZAN_UNAVAILABLE("[face [object!] value [any-type!]]"),
    ZAN_UNAVAILABLE("[owner [object!] word [any-word!] value [any-type!] action [word!] "
                    "new [any-type!] index [integer!] part [integer!]]"),
    ZAN_UNAVAILABLE("[face [object!]]"),
    ZAN_UNAVAILABLE("[font [object!] flags [integer!]]"),
    ZAN_UNAVAILABLE("[face [object!] flags [integer!]]"),
    ZAN_UNAVAILABLE("[face [object!] empty? [logic!]]"),
    ZAN_UNAVAILABLE("[img [image!]]"),
    ZAN_UNAVAILABLE("[face [any-type!]]"),
    ZAN_UNAVAILABLE("[h [handle!]]"),
    ZAN_UNAVAILABLE("[face [object!]]"),
    ZAN_UNAVAILABLE("[id [handle!]]"),
    ZAN_UNAVAILABLE("[face [object!] parent [handle!]]"),
    ZAN_UNAVAILABLE("[image [image!] cmds [block!]]"),
    ZAN_UNAVAILABLE("[face [object!] cmds [block!]]"),
    ZAN_UNAVAILABLE("[no-wait? [logic!]]"),
    ZAN_UNAVAILABLE("[]"),
    ZAN_UNAVAILABLE("[font [object!] selected [any-type!] mono? [logic!]]"),
    ZAN_UNAVAILABLE("[title [any-type!] name [any-type!] filter [any-type!] save? [logic!] "
                    "multi? [logic!]]"),
    ZAN_UNAVAILABLE("[title [any-type!] dir [any-type!] filter [any-type!] keep? [logic!] "
                    "multi? [logic!]]"),
    ZAN_UNAVAILABLE("[box [object!] arg0 [any-type!] type [integer!]]"),
    ZAN_UNAVAILABLE("[scroller [object!] flags [integer!]]"),
    ZAN_UNAVAILABLE("[face [object!] dark? [logic!]]"),
    ZAN_UNAVAILABLE("[]"),
    ZAN_UNAVAILABLE("[]"),
};
#undef ZAN_UNAVAILABLE
static_assert(std::size(kTable) == kPlatformCount);

} // namespace

std::span<const routines::Routine> platform_table() {
    return kTable;
}

void start() {}

bool send_event(const Cell*, bool) {
    return false;
}

} // namespace view_backend
