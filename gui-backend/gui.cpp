// The portable part of the backend's interface: what the layer above and every backend share.
#include "gui-backend/gui.h"

#include <utility>

namespace gui {

uint32_t flag_bit(const std::string& word) {
    static const std::pair<const char*, uint32_t> kFlags[] = {
        {"all-over", kAllOver},      {"focusable", kFocusable},  {"tri-state", kTriState},
        {"scrollable", kScrollable}, {"password", kPassword},    {"no-sync", kNoSync},
        {"fullscreen", kFullscreen}, {"popup", kPopup},          {"modal", kModal},
        {"resize", kResize},         {"no-buttons", kNoButtons}, {"no-max", kNoMax},
        {"no-min", kNoMin},          {"no-title", kNoTitle},     {"no-border", kNoBorder},
    };
    for (const auto& [name, bit] : kFlags)
        if (word == name) return bit;
    return 0;
}

} // namespace gui
