// The glue between faces and the backend, run over the recording backend of a build without a
// window system: what `view`, a facet's change and `unview` ask of the backend, and what the
// backend's write-backs do to the faces.
#ifndef _WIN32
#include "gui-layer/view-glue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/init.h"
#include "datatypes/event.h"
#include "datatypes/image.h"
#include "datatypes/string.h"
#include "gui-backend/gui-recording.h"
#include "gui-layer/view-backend.h"
#include "gui-layer/view-platform.h"
#include "started-runtime.h"

namespace {

namespace recording = gui::recording;

// A started runtime whose `system/view/platform` holds the glue's routines (added to the
// routine table's families) over the recording backend.
class ViewGlue : public FullRuntimeSuite {
protected:
    static void SetUpTestSuite() {
        FullRuntimeSuite::SetUpTestSuite();
        static const std::vector<std::span<const routines::Routine>> families = [] {
            const auto app = runtime::routine_families();
            std::vector<std::span<const routines::Routine>> all(app.begin(), app.end());
            all.push_back(view_glue::table());
            return all;
        }();
        routines::set_families(families);
        view_platform::bind_platform_routines(view_glue::table());
        view_glue::start();
    }
    static void TearDownTestSuite() {
        recording::reset();
        gui::set_hooks({});
        event::set_native_reader(nullptr);
        image::set_face_capture(nullptr);
        natives::set_event_pump(nullptr);
        FullRuntimeSuite::TearDownTestSuite();
    }
    void SetUp() override { recording::reset(); }
    void TearDown() override { eval_text("unview/all"); }

    // The calls noted of one kind.
    static std::vector<recording::Call> calls_of(const std::string& what) {
        std::vector<recording::Call> found;
        for (const recording::Call& c : recording::calls())
            if (c.what == what) found.push_back(c);
        return found;
    }

    // The value of an expression as formed text.
    static std::string formed(const char* expression) {
        Cell* v = eval_text(expression);
        EXPECT_EQ(cell::type(v), kTypeString) << expression;
        const std::string text = string::utf8_from_index(v);
        stack::top = v;
        return text;
    }
};

// Every routine word of the platform table holds a routine! with the table's spec, the glue's
// as the posix build's.
TEST_F(ViewGlue, EachPlatformWordHoldsARoutineWithTheTablesSpec) {
    for (const view_backend::PlatformWord& w : view_backend::kPlatformWords) {
        if (!w.spec) continue;
        const std::string text =
            std::string("mold spec-of get in system/view/platform to word! \"") + w.word + "\"";
        EXPECT_EQ(formed(text.c_str()), w.spec) << w.word;
    }
}

// `view` makes the window, then each face of its pane under it, from the faces' values; the
// faces keep their windows in `state`.
TEST_F(ViewGlue, ViewMakesEachWidgetFromItsFace) {
    eval_text("win: view/no-wait [title \"Glue\" f: field \"hello\" 120x24 b: button \"OK\" "
              "disabled c: check \"On\" true]");
    const auto made = calls_of("make_view");
    ASSERT_EQ(made.size(), 4u);
    EXPECT_EQ(made[0].face.type, "window");
    EXPECT_EQ(made[0].face.text, u"Glue");
    EXPECT_EQ(made[0].other, 0u);
    struct Case {
        const char* type;
        const char16_t* text;
        double w, h;
        bool enabled;
    };
    const Case kCases[] = {
        {"field", u"hello", 120, 24, true},
        {"button", u"OK", -1, -1, false},
        {"check", u"On", -1, -1, true},
    };
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const gui::FaceSpec& f = made[i + 1].face;
        EXPECT_EQ(f.type, kCases[i].type);
        EXPECT_EQ(f.text, kCases[i].text) << f.type;
        if (kCases[i].w >= 0) {
            EXPECT_EQ(f.w, kCases[i].w) << f.type;
            EXPECT_EQ(f.h, kCases[i].h) << f.type;
        }
        EXPECT_EQ(f.enabled, kCases[i].enabled) << f.type;
        EXPECT_EQ(made[i + 1].other, made[0].window) << f.type;
        EXPECT_EQ(gui::face_of(made[i + 1].window), f.slot) << f.type;
    }
    EXPECT_EQ(made[3].face.data_kind, gui::FaceSpec::Data::logic);
    EXPECT_TRUE(made[3].face.data_logic);
    // The window face's pane lists its children's windows in order.
    EXPECT_EQ(formed("mold reduce [handle? win/state/1 handle? f/state/1 same? win f/parent]"),
              "[true true true]");
    EXPECT_EQ(calls_of("show_window").size(), 1u);
}

// A facet set on a shown face reaches its widget as an update with that facet's change bit
// and the new value.
TEST_F(ViewGlue, AChangedFacetUpdatesItsWidget) {
    eval_text("win: view/no-wait [f: field \"a\" l: text-list data [\"x\" \"y\"]]");
    struct Case {
        const char* change;
        gui::Change bit;
        const char* face;
    };
    const Case kCases[] = {
        {"f/text: \"b\"", gui::kText, "f"},        {"f/offset: 40x50", gui::kOffset, "f"},
        {"f/enabled?: false", gui::kEnabled, "f"}, {"append l/data \"z\"", gui::kData, "l"},
        {"remove l/data", gui::kData, "l"},
    };
    for (const Case& c : kCases) {
        recording::clear_calls();
        eval_text(c.change);
        const auto updates = calls_of("update_view");
        ASSERT_EQ(updates.size(), 1u) << c.change;
        EXPECT_TRUE(updates[0].face.changes & c.bit) << c.change;
        const std::string window = std::string(c.face) + "/state/1";
        Cell* h = eval_text(window.c_str());
        ASSERT_EQ(cell::type(h), kTypeHandle) << c.change;
        EXPECT_EQ(updates[0].window, static_cast<uintptr_t>(h->w2)) << c.change;
        stack::top = h;
    }
    const auto last = calls_of("update_view");
    // The item about to leave is not shown: "y" and "z" stay.
    EXPECT_EQ(last[0].face.data_strings, (std::vector<std::u16string>{u"y", u"z"}));
}

// `unview` destroys the window, whose faces lose their windows: their `state` becomes none.
TEST_F(ViewGlue, UnviewDestroysTheWindowAndFreesItsFaces) {
    eval_text("win: view/no-wait [f: field b: button]");
    const auto made = calls_of("make_view");
    ASSERT_EQ(made.size(), 3u);
    eval_text("unview/only win");
    const auto destroyed = calls_of("destroy_view");
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].window, made[0].window);
    for (const recording::Call& c : made) EXPECT_FALSE(gui::is_window(c.window));
    EXPECT_EQ(formed("mold reduce [win/state f/state b/state]"), "[none none none]");
}

// What a widget writes back reaches its face as a script's change would.
TEST_F(ViewGlue, WriteBacksSetTheFacesFields) {
    eval_text("win: view/no-wait [f: field \"a\" c: check s: slider t: text-list data "
              "[\"p\" \"q\"]]");
    const auto made = calls_of("make_view");
    ASSERT_EQ(made.size(), 5u);
    const gui::Hooks& hooks = recording::hooks();
    hooks.set_text(made[1].face.slot, u"typed", false);
    hooks.set_data_logic(made[2].face.slot, 1);
    hooks.set_fraction(made[3].face.slot, 0.25);
    hooks.set_selected(made[4].face.slot, 2);
    hooks.set_point(made[1].face.slot, false, 7, 9, true);
    EXPECT_EQ(formed("mold reduce [f/text c/data s/selected t/selected f/offset]"),
              "[\"typed\" true 25% 2 7x9]");
    hooks.set_selected(made[4].face.slot, -1);
    EXPECT_EQ(formed("mold t/selected"), "none");
}

} // namespace
#endif
