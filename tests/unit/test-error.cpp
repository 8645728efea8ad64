/*
 * Tests error values. Compile-time checks pin the raise and create entry points to a typed id,
 * whose type carries its category. Runtime tests cover the catalogue of categories and id
 * templates, forming and molding error objects, and making errors from codes, blocks, strings and
 * object specs. They also cover the call-name and trace hooks. The fixture builds each error
 * through error::make with an error! prototype on the stack and reads the code and the "type/id"
 * pair back. Loops clear the stack after each case so that cells from one case do not stay on the
 * stack for the next.
 */
#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "object-fixture.h"
#include "runtime-core/error-ids.h"

namespace {

// A raise names its error by the id alone, and the id's type carries its category: a category
// paired with another category's id, or a bare number, does not compile.
template <class... Args>
concept Fires = requires(Args... args) {
    // Holds only when error::fire accepts arguments of these types, so each static_assert below
    // checks which raise overloads exist.
    error::fire(args...);
};
template <class... Args>
concept Creates = requires(Args... args) {
    error::create(args...);
};
// An id alone is accepted, and so is a script id followed by a list of argument cells.
static_assert(Fires<error::internal::Id> &&
              Fires<error::script::Id, std::initializer_list<const Cell*>>);
// The two-part category-plus-id form and every form taking raw numbers are refused, for fire and
// for create alike.
static_assert(!Fires<error::Category, error::internal::Id> && !Fires<error::Category, uint32_t> &&
              !Fires<uint32_t, uint32_t> && !Fires<uint32_t>);
static_assert(Creates<error::math::Id> && !Creates<error::Category, error::internal::Id>);
// A Code cannot be built from a separate category and id, nor converted from a plain number, so
// every Code comes from a typed id.
static_assert(!std::is_constructible_v<error::Code, error::Category, error::internal::Id> &&
              !std::is_convertible_v<uint32_t, error::Code>);
// A Code made from an id knows its category, and equality compares across categories, so a script
// code never equals a math code.
static_assert(error::Code(error::internal::stack_overflow).category == error::kInternal &&
              error::Code(error::script::no_value).id == error::script::no_value &&
              error::Code(error::script::no_value) != error::Code(error::math::zero_divide));

class Error : public ObjectTest {
protected:
    // Pushes the error! datatype as the prototype and a copy of the spec, so both stay on the
    // stack while error::make builds the value.
    static Cell* make_error(const Cell* spec) {
        Cell* prototype = datatype::push(kTypeError);
        Cell* s = stack::push(*spec);
        return error::make(prototype, s, kTypeError);
    }
    static Cell* make_error(const std::string& text) {
        // Takes the first cell of the loaded text as the spec: "300" gives an integer spec, and
        // "[math zero-divide]" gives a block spec.
        return make_error(block::cell_at(load(text), 0));
    }
    static int32_t code_of(const Cell* e) {
        // Reads the code field's w2 word as signed, so that codes compare directly with int
        // literals.
        return static_cast<int32_t>(error::field(e, error::kCode)->w2);
    }
    static std::string id_of(const Cell* e) {
        // Joins the molded type and id words, giving for example "math/zero-divide".
        const std::string type = mold(error::get_type(e));
        return type + "/" + mold(error::get_id(e));
    }
    // The stub of the interpreter's call hooks: the spec of the current call and its trace.
    // The spec's node is held through a root the test owns: the node moves when a cycle
    // evacuates its frame, and the hook must give its present id.
    static GcRoot*& current_spec() {
        // A function-local static shared by the hook and the tests; a test that sets it must put
        // it back to nullptr before its root is destroyed.
        static GcRoot* spec = nullptr;
        return spec;
    }
    // Answers 0 when no spec root is set; otherwise it answers the node the root holds at the time
    // of the call.
    static uint32_t spec_hook() { return current_spec() ? current_spec()->node() : 0; }
    // Appends levels words, "inner" first and "outer" after, then the frame number; the "inner 7"
    // expected in FormStackAndFilesLines comes from one level and frame 7.
    static void trace_hook(const Cell* block, int32_t frame, int32_t levels) {
        for (int32_t i = 0; i < levels; ++i) {
            const Cell w = word(i == 0 ? "inner" : "outer");
            block::append_copy(block, &w);
        }
        Cell n = integer(frame);
        block::append_copy(block, &n);
    }
    // Static inline storage keeps the address passed to install_entry valid for the whole run.
    static inline const error::Calls hooks{spec_hook, trace_hook};
};

TEST_F(Error, CatalogueCodesAndTitles) {
    struct Case {
        error::Code code;
        int32_t number;
        const char* words;
    } cases[] = {
        {error::throw_::break_, 0, "throw/break"},
        {error::throw_::while_cond, 4, "throw/while-cond"},
        {error::note::no_load, 100, "note/no-load"},
        {error::syntax::bad_char, 206, "syntax/bad-char"},
        {error::script::no_value, 300, "script/no-value"},
        {error::script::invalid_type, 310, "script/invalid-type"},
        {error::script::zb_invalid_record, 393, "script/zb-invalid-record"},
        {error::math::zero_divide, 400, "math/zero-divide"},
        {error::access::invalid_cmd, 514, "access/invalid-cmd"},
        {error::user::message, 800, "user/message"},
        {error::internal::no_memory, 902, "internal/no-memory"},
        {error::internal::deprecated, 913, "internal/deprecated"},
    };
    for (const Case& c : cases) {
        // Each created error is pushed on the stack, which the clear below empties before the next
        // case.
        Cell* e = error::create(c.code);
        EXPECT_EQ(code_of(e), c.number) << c.words;
        EXPECT_EQ(id_of(e), c.words);
        stack::clear();
    }
    const char* titles[] = {"Throw Error", "note",          "Syntax Error",    "Script Error",
                            "Math Error",  "Access Error",  "Reserved1 Error", "Reserved2 Error",
                            "User Error",  "Internal Error"};
    // Category i has the code i * 100 and a quoted title; for example, index 4 gives "400" and
    // "\"Math Error\"".
    for (uint32_t i = 0; i < error::kCategoryCount; ++i) {
        ASSERT_NE(catalog::category(i), nullptr);
        GcRoot category(*catalog::category(i));
        EXPECT_EQ(field(&category.cell(), "code"), std::to_string(i * 100));
        EXPECT_EQ(field(&category.cell(), "type"), std::string("\"") + titles[i] + "\"");
    }
    // Every id of the table is a field at its position, with a template.
    const uint32_t ends[] = {error::throw_::kEnd,    error::note::kEnd,      error::syntax::kEnd,
                             error::script::kEnd,    error::math::kEnd,      error::access::kEnd,
                             error::reserved1::kEnd, error::reserved2::kEnd, error::user::kEnd,
                             error::internal::kEnd};
    // Each category's field count equals its kEnd, and every position from 2 up to kEnd - 1 holds
    // an id whose word matches catalog::id_name and whose value is a text or block template.
    for (uint32_t i = 0; i < error::kCategoryCount; ++i) {
        const Cell* category = catalog::category(i);
        EXPECT_EQ(object::field_count(category), ends[i]) << i;
        for (uint32_t id = 2; id < ends[i]; ++id) {
            const char* name = catalog::id_name(error::Code::from_positions(i, id));
            EXPECT_EQ(symbol::text(object::word_at(category->w1, id)->w2), name);
            const uint8_t t = cell::type(context::slot(category->w1, static_cast<int32_t>(id)));
            EXPECT_TRUE(t == kTypeString || t == kTypeBlock) << name;
        }
        // Asking for the name at kEnd gives nullptr, so kEnd is one past the last id.
        EXPECT_EQ(catalog::id_name(error::Code::from_positions(i, ends[i])), nullptr) << i;
    }
    // A template block mixes argument words such as arg1 with literal texts, in either order.
    EXPECT_EQ(field(catalog::category(error::kScript), "no-value"), "[:arg1 \"has no value\"]");
    EXPECT_EQ(field(catalog::category(error::kInternal), "bad-path"), "[\"bad path:\" arg1]");
}

TEST_F(Error, FormLayout) {
    Cell* e = make_error("[math zero-divide]");
    EXPECT_EQ(code_of(e), 400);
    EXPECT_EQ(form(e),
              "*** Math Error: attempt to divide by zero\n*** Where: ???\n*** Near : none");
    // After two calls, the form shows only the first word recorded, "divide".
    error::get_where(e, stack::push(word("divide")));
    error::get_where(e, stack::push(word("other")));
    Cell* near = load("1 / 0 print \"a long text that goes past the cut\"");
    *error::field(e, error::kNear) = *near;
    // The Near line is cut: here only the first 40 characters of the molded block remain.
    EXPECT_EQ(form(e), "*** Math Error: attempt to divide by zero\n*** Where: divide\n*** Near : "
                       "1 / 0 print \"a long text that goes past ");

    // Arguments: molded into the template with one blank between the parts.
    Cell* x = stack::push(word("x"));
    Cell* no_value = error::create(error::script::no_value, {x});
    // The no-value template [:arg1 "has no value"] puts the molded word x in front of the text.
    EXPECT_EQ(form(no_value).substr(0, 33), "*** Script Error: x has no value\n");
    Cell* text = push_string("abc");
    Cell* expect = error::create(error::script::expect_arg, {x, text, x});
    EXPECT_EQ(form(expect).substr(0, 59),
              "*** Script Error: x does not allow \"abc\" for its x argument");
    // A syntax error forms its arguments.
    Cell* bad = error::create(error::syntax::invalid, {x, text, x});
    // Unlike the script error above, where "abc" keeps its quotes, a syntax error forms its
    // arguments, so abc appears bare.
    EXPECT_EQ(form(bad).substr(0, 36), "*** Syntax Error: x invalid abc at x");
}

TEST_F(Error, FormStackAndFilesLines) {
    // With the stub hooks installed, the integer 7 in the stack field forms as the trace "inner
    // 7".
    test_services::install_entry(&datatype_services::Services::calls, &hooks);
    Cell* e = make_error("[math overflow]");
    *error::field(e, error::kStack) = integer(7);
    EXPECT_EQ(form(e), "*** Math Error: math or number overflow\n*** Where: ???\n*** Near : "
                       "none\n*** Stack: inner 7");
    *error::field(e, error::kFiles) = *load("%a.zan");
    const std::string text = form(e);
    // The Files line comes last; the 18 characters compared are the newline, "*** Files: " and
    // "%a.zan".
    EXPECT_EQ(text.substr(text.size() - 18), "\n*** Files: %a.zan");
}

TEST_F(Error, FormFallsBackForUnknownWords) {
    Cell* e = make_error("[math zero-divide]");
    *error::field(e, error::kId) = word("nonsense");
    EXPECT_EQ(form(e).substr(0, 63),
              "*** Internal Error: invalid error object field value: nonsense\n");
}

TEST_F(Error, MakeFromCodesBlocksAndStrings) {
    // An integer spec is a code: 300 gives script/no-value.
    EXPECT_EQ(id_of(make_error("300")), "script/no-value");
    EXPECT_EQ(id_of(make_error("400")), "math/zero-divide");
    // A string spec makes a user/message error carrying the string as arg1, which keeps its quotes
    // in the form.
    Cell* user = make_error(push_string("boom"));
    EXPECT_EQ(code_of(user), 800);
    EXPECT_EQ(id_of(user), "user/message");
    EXPECT_EQ(mold(error::field(user, error::kArg1)), "\"boom\"");
    EXPECT_EQ(form(user).substr(0, 23), "*** User Error: \"boom\"\n");

    struct Case {
        const char* spec;
        error::Code code;
    } errors[] = {
        {"399", error::script::out_of_range},
        {"-1", error::script::out_of_range},
        {"1000", error::script::out_of_range},
        {"[nothing zero-divide]", error::script::invalid_spec_field},
        {"[math nothing]", error::script::invalid_spec_field},
        {"[math]", error::script::invalid_spec_field},
        {"[math 5]", error::script::invalid_arg},
        {"[1 2]", error::internal::invalid_error},
        {"none", error::script::bad_make_arg},
    };
    // 399 lies in the script range past its last id, and -1 and 1000 lie outside every category.
    // An unknown category or id, or a missing id, is an invalid spec field. A non-word id is an
    // invalid argument, a block without words is an internal invalid error, and none cannot make
    // an error.
    for (const Case& c : errors) {
        EXPECT_TRUE(raises(c.code, [&] { make_error(c.spec); })) << c.spec;
        stack::clear();
    }
}

TEST_F(Error, MakeFromAnObjectSpec) {
    // An object-style spec names the type and id with set-words; math overflow is code 401.
    Cell* e = make_error("[type: math id: overflow]");
    EXPECT_EQ(code_of(e), 401);
    EXPECT_TRUE(
        raises(error::script::invalid_spec_field, [&] { make_error("[type: math id: zzz]"); }));
}

TEST_F(Error, IdAddedAtRunTimeGetsTheNextCode) {
    GcRoot math(*catalog::category(error::kMath));
    Cell* w = stack::push(word("new-one"));
    Cell* text = push_string("a new math error");
    // Setting a new word in the math category's context adds an id at run time. It takes the next
    // free code, 403, which both the block spec and the code "403" then reach.
    context::set_word_value(math.cell().w1, w, text);
    Cell* e = make_error("[math new-one]");
    EXPECT_EQ(code_of(e), 403);
    EXPECT_EQ(form(e).substr(0, 32), "*** Math Error: a new math error");
    EXPECT_EQ(id_of(make_error("403")), "math/new-one");
}

TEST_F(Error, MoldWritesTheFields) {
    Cell* e = make_error("[math zero-divide]");
    // The third argument to mold asks for every field; fields never set mold as none.
    EXPECT_EQ(mold(e, false, true),
              "make error! [code: 400 type: 'math id: 'zero-divide arg1: none arg2: none arg3: "
              "none near: none where: none stack: none files: none]");
    // Two errors with the same fields compare equal (0), while comparing an error with a plain
    // object gives kNotComparable.
    EXPECT_EQ(error::compare(e, make_error("[math zero-divide]"), action::op::equal), 0);
    GcRoot o(*make_object("a: 1"));
    EXPECT_EQ(error::compare(e, &o.cell(), action::op::equal), action::kNotComparable);
}

TEST_F(Error, CallNameAndTrace) {
    EXPECT_EQ(mold(error::get_call_name(0)), "none");
    test_services::install_entry(&datatype_services::Services::calls, &hooks);
    // The root keeps the spec's node alive for the hook. get_call_name skips the doc string and
    // the type block, so 0 is value, 1 the refinement only, 2 count, and 3, past the last word, is
    // none.
    GcRoot spec(load("\"doc\" value [integer!] /only count")->w2);
    current_spec() = &spec;
    EXPECT_EQ(mold(error::get_call_name(0)), "value");
    EXPECT_EQ(mold(error::get_call_name(1)), "only");
    EXPECT_EQ(mold(error::get_call_name(2)), "count");
    EXPECT_EQ(mold(error::get_call_name(3)), "none");

    Cell* e = make_error("[math zero-divide]");
    *error::field(e, error::kStack) = integer(4);
    GcRoot file(*block::cell_at(load("%s.zan"), 0));
    GcRoot files(*system_object::field({words::symbol.state, words::symbol.source_files}));
    block::append_copy(&files.cell(), &file.cell());
    // set_trace turns the integer in the stack field into the hook's trace block and copies the
    // source-files list from the system state into the files field.
    error::set_trace(e);
    EXPECT_EQ(mold(error::field(e, error::kStack)), "[inner 4]");
    EXPECT_EQ(mold(error::field(e, error::kFiles)), "[%s.zan]");
    // Cleared here because the spec root is destroyed at the end of this test.
    current_spec() = nullptr;
}

TEST_F(Error, CreateFromWhatFireRecorded) {
    Cell* x = stack::push(word("x"));
    EXPECT_TRUE(
        raises(error::script::no_value, [&] { error::fire(error::script::no_value, {x}); }));
    // error::last_raised holds what fire recorded, its arguments included, so create rebuilds the
    // same error.
    Cell* e = error::create(error::last_raised);
    EXPECT_EQ(code_of(e), 300);
    EXPECT_EQ(mold(error::field(e, error::kArg1)), "x");
}

TEST_F(Error, PathsReadFields) {
    Cell* e = make_error("[math zero-divide]");
    Cell* code = stack::push(word("code"));
    Cell* path = none::push();
    // The path word names the field to read; here code gives 400.
    EXPECT_EQ(mold(error::eval_path(e, code, nullptr, {.path = path, .position = 1, .tail = true})),
              "400");
}

} // namespace
