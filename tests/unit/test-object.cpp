/*
 * Unit tests for the object datatype, built on the ObjectTest fixture. Its helpers make objects
 * from source text, derive objects from a prototype, and read fields back as molded text. GcRoot
 * keeps an object reachable across collections, while cells pushed on the data stack serve as
 * short-lived arguments. Handler tests call make_handler first, so that the word `handler` in a
 * later spec names a function; each handler invocation is then recorded as one string in calls().
 * Several tests read raw cell words: w1 holds the context, w2 the class id or series node, and w3
 * the handler record, which is 0 when an object has none.
 */
#include "object-fixture.h"

namespace {

// Empty subclass, so that the tests below are reported under the name Object.
class Object : public ObjectTest {};

TEST_F(Object, MakeGivesClassIdsByPrototypeAndAddedWords) {
    GcRoot proto(*make_object("a: 1"));
    // An object cell keeps its class id in w2; ids start above kFirstClassId.
    const int32_t id = static_cast<int32_t>(proto.cell().w2);
    EXPECT_GT(id, object::kFirstClassId);
    // Deriving with a spec that only sets a word the prototype already has keeps the prototype's
    // class id.
    EXPECT_EQ(static_cast<int32_t>(derive(&proto.cell(), "a: 2")->w2), id);
    // Adding a word the prototype lacks gives a new class id, larger than the prototype's, while
    // the fields copied from the prototype keep their values.
    Cell* wider = derive(&proto.cell(), "b: 2");
    EXPECT_GT(static_cast<int32_t>(wider->w2), id);
    EXPECT_EQ(field(wider, "a"), "1");
    EXPECT_EQ(field(wider, "b"), "2");
    // Evaluated spec: values in the object, the touched flags cleared.
    Cell* reflected = stack::push(*wider);
    // The changed reflector is passed as the word's symbol id, read from w2.
    object::reflect(reflected, static_cast<int32_t>(words::word.changed->w2));
    EXPECT_EQ(mold(reflected), "[]");
}

// Derive copies a block value deeply: both the outer block node and the nested [y] block node
// differ from the prototype's, yet the molded text is the same.
TEST_F(Object, DerivedObjectHoldsDeepCopiesBoundToItself) {
    GcRoot proto(*make_object("b: [x [y]]"));
    Cell* child = derive(&proto.cell(), "");
    // select_word returns a pointer to the field's value slot, so it can be read and written.
    const Cell* mine = object::select_word(child, stack::push(word("b")));
    const Cell* theirs = object::select_word(&proto.cell(), stack::push(word("b")));
    EXPECT_NE(mine->w2, theirs->w2);
    EXPECT_NE(block::cell_at(mine, 1)->w2, block::cell_at(theirs, 1)->w2);
    EXPECT_EQ(mold(mine), "[x [y]]");
}

TEST_F(Object, BadSpecIsMalconstruct) {
    // A spec that is not a block (here the integer 5) is rejected before any object is built.
    Cell* prototype = datatype::push(kTypeObject);
    Cell* spec = stack::push(integer(5));
    EXPECT_TRUE(
        raises(error::syntax::malconstruct, [&] { object::make(prototype, spec, kTypeObject); }));
}

TEST_F(Object, MoldAndForm) {
    GcRoot o(*make_object("a: 1 b: [x]"));
    // Default mold writes one field per line with four spaces of indent inside a make object!
    // wrapper.
    EXPECT_EQ(mold(&o.cell()), "make object! [\n    a: 1\n    b: [x]\n]");
    // A true third argument puts the whole mold on one line.
    EXPECT_EQ(mold(&o.cell(), false, true), "make object! [a: 1 b: [x]]");
    // A true second argument drops the wrapper and the brackets, giving the same text that form
    // gives.
    EXPECT_EQ(mold(&o.cell(), true), "a: 1\nb: [x]");
    EXPECT_EQ(form(&o.cell()), "a: 1\nb: [x]");

    GcRoot empty(*make_object(""));
    // An empty object molds with no inner lines and forms as the empty string.
    EXPECT_EQ(mold(&empty.cell()), "make object! []");
    EXPECT_EQ(form(&empty.cell()), "");

    // A word value reads back as the word.
    GcRoot q(*make_object("a: 1"));
    const Cell lit = word("b");
    // The field slot is overwritten in place with a plain word, which mold then shows as a
    // lit-word.
    object::select_word(&q.cell(), stack::push(word("a")))[0] = lit;
    EXPECT_EQ(mold(&q.cell(), false, true), "make object! [a: 'b]");

    // Nested objects indent by level; an object inside itself is cut short.
    GcRoot outer(*make_object("inner: none"));
    *object::select_word(&outer.cell(), stack::push(word("inner"))) = outer.cell();
    // The field points back at its own object, so the recursion stops at the inner level with
    // [...].
    EXPECT_EQ(mold(&outer.cell()), "make object! [\n    inner: make object! [...]\n]");
    // At the second level of nesting, fields are indented by eight spaces and the inner closing
    // bracket by four.
    GcRoot nested(*make_object("x: none"));
    *object::select_word(&nested.cell(), stack::push(word("x"))) = o.cell();
    EXPECT_EQ(mold(&nested.cell()),
              "make object! [\n    x: make object! [\n        a: 1\n        b: [x]\n    ]\n]");
}

// The fourth mold argument adds the handler field, written as func; without it, on-change* is left
// out.
TEST_F(Object, MoldAllShowsTheHandlers) {
    make_handler("w o n");
    GcRoot o(*make_object("a: 1 on-change*: handler"));
    EXPECT_EQ(mold(&o.cell(), false, true), "make object! [a: 1]");
    EXPECT_EQ(mold(&o.cell(), false, true, true), "make object! [a: 1 on-change*: func]");
}

// Construct does not evaluate its spec: chained set-words share the next value, yes becomes true,
// the none word becomes none, the word f becomes 'f, and a trailing set-word with no value gets
// none.
TEST_F(Object, ConstructConvertsWordsUnlessOnly) {
    Cell* spec = load("a: b: 1 c: yes d: none e: f g:");
    GcRoot s(*spec);
    Cell* o = object::make_from_block(&s.cell(), nullptr, false);
    EXPECT_EQ(mold(o, false, true), "make object! [a: 1 b: 1 c: true d: none e: 'f g: none]");
    // With only set, words are kept as words, so c holds the word yes rather than the logic value.
    Cell* only = object::make_from_block(&s.cell(), nullptr, true);
    EXPECT_EQ(field(only, "c"), "yes");
    EXPECT_EQ(cell::type(object::select_word(only, stack::push(word("c")))), kTypeWord);
}

// Each case sets the fields of a fresh three-field object from a list of values under a different
// combination of flags.
TEST_F(Object, SetValues) {
    struct Case {
        const char* values;
        bool any, only, some;
        const char* expected;
    } cases[] = {
        {"1 2", false, false, false, "make object! [a: 1 b: 2 c: none]"},
        {"none 5 6", false, false, true, "make object! [a: 0 b: 5 c: 6]"},
        {"[7]", false, true, false, "make object! [a: [7] b: [7] c: [7]]"},
    };
    for (const Case& c : cases) {
        GcRoot o(*make_object("a: 0 b: 0 c: 0"));
        Cell* v = load(c.values);
        // load wraps the values in a block, so for the only case the first cell, the [7] block
        // itself, is passed as the value.
        if (c.only) v = block::cell_at(v, 0);
        object::set_values(&o.cell(), v, {.any = c.any, .only = c.only, .some = c.some});
        EXPECT_EQ(mold(&o.cell(), false, true), c.expected) << c.values;
    }
    GcRoot o(*make_object("a: 0"));
    Cell* unset_block = block::push_new(1);
    // A block holding one unset value: set rejects it unless any is given, and with any the field
    // becomes unset.
    const Cell nothing{kTypeUnset, 0, 0, 0};
    block::append_copy(unset_block, &nothing);
    EXPECT_TRUE(
        raises(error::script::need_value, [&] { object::set_values(&o.cell(), unset_block, {}); }));
    object::set_values(&o.cell(), unset_block, {.any = true});
    EXPECT_EQ(cell::type(object::select_word(&o.cell(), stack::push(word("a")))), kTypeUnset);
}

TEST_F(Object, PathAccess) {
    GcRoot o(*make_object("a: 1"));
    Cell* path = load("o x y");
    Cell* a = stack::push(word("a"));
    Cell* x = stack::push(word("x"));
    // Evaluates one path element against the object at position 1 of the path o x y; a null value
    // reads the field, and a non-null value writes it.
    auto step = [&](Cell* element, Cell* value, bool get, bool tail) {
        return object::eval_path(&o.cell(), element, value,
                                 {.path = path, .position = 1, .get = get, .tail = tail});
    };
    // The word a was bound by the call: its w1 becomes the object's context, and its w3 holds
    // index 0 because a is the first field.
    EXPECT_EQ(mold(step(a, nullptr, false, true)), "1");
    // The element keeps the field's index and binding for the next evaluation.
    EXPECT_EQ(a->w1, o.cell().w1);
    EXPECT_EQ(a->w3, 0u);
    Cell* two = stack::push(integer(2));
    step(a, two, false, true);
    EXPECT_EQ(field(&o.cell(), "a"), "2");

    // A word the object lacks: a plain read at the tail raises invalid_path, get returns unset
    // instead, and a read that is not at the tail raises unset_path.
    EXPECT_TRUE(raises(error::script::invalid_path, [&] { step(x, nullptr, false, true); }));
    EXPECT_EQ(cell::type(step(x, nullptr, true, true)), kTypeUnset);
    EXPECT_TRUE(raises(error::script::unset_path, [&] { step(x, nullptr, false, false); }));
    Cell* number = stack::push(integer(1));
    // A non-word element such as an integer is an invalid path step.
    EXPECT_TRUE(raises(error::script::invalid_path, [&] { step(number, nullptr, false, true); }));
}

TEST_F(Object, SelectPutCopy) {
    GcRoot o(*make_object("a: [1] b: 2"));
    Cell* a = stack::push(word("a"));
    // select returns the field's value, and gives none for a word the object lacks rather than
    // raising.
    EXPECT_EQ(mold(object::select(&o.cell(), a, {})), "[1]");
    Cell* missing = stack::push(word("zz"));
    EXPECT_EQ(mold(object::select(&o.cell(), missing, {})), "none");
    Cell* one = stack::push(integer(1));
    // Keys must be words: an integer raises invalid_type in select and invalid_key_type in put.
    EXPECT_TRUE(raises(error::script::invalid_type, [&] { object::select(&o.cell(), one, {}); }));
    Cell* nine = stack::push(integer(9));
    object::put(&o.cell(), stack::push(word("b")), nine, {});
    EXPECT_EQ(field(&o.cell(), "b"), "9");
    EXPECT_TRUE(
        raises(error::script::invalid_key_type, [&] { object::put(&o.cell(), one, nine, {}); }));
    // put does not add fields: a missing word raises invalid_path.
    EXPECT_TRUE(
        raises(error::script::invalid_path, [&] { object::put(&o.cell(), missing, nine, {}); }));

    // A shallow copy shares the block node of field a and keeps the class id; a deep copy gets its
    // own block node.
    Cell* shallow = object::copy(&o.cell(), stack::push_cell(), {});
    Cell* deep = object::copy(&o.cell(), stack::push_cell(), {.deep = true});
    const uint32_t node = object::select_word(&o.cell(), a)->w2;
    EXPECT_EQ(object::select_word(shallow, a)->w2, node);
    EXPECT_NE(object::select_word(deep, a)->w2, node);
    EXPECT_EQ(shallow->w2, o.cell().w2);
    // The part refinement is rejected for objects.
    EXPECT_TRUE(raises(error::script::invalid_refine_arg,
                       [&] { object::copy(&o.cell(), stack::push_cell(), {.part = one}); }));
}

TEST_F(Object, OnChangeSeesTheStoredValue) {
    make_handler("w o n");
    GcRoot o(*make_object("a: 1 on-change*: handler"));
    // A handler field makes the object carry a handler record in w3.
    EXPECT_NE(o.cell().w3, 0u);
    Cell* a = stack::push(word("a"));
    Cell* two = stack::push(integer(2));
    object::eval_path(&o.cell(), a, two, {.path = none::push(), .position = 1, .tail = true});
    ASSERT_EQ(calls().size(), 1u);
    // The recorded text is the handler name, the word, the old value and the new value; after the
    // bar comes the value the handler saw in the field, which is already 2.
    EXPECT_EQ(calls()[0], "on-change* a 1 2 | 2");

    // A set-word bound to the object goes through the same handler.
    calls().clear();
    Cell* bound = stack::push(word("a", kTypeSetWord));
    context::bind_word(o.cell().w1, bound);
    Cell* three = stack::push(integer(3));
    // Setting through a set-word bound to the object's context calls the same handler with old
    // value 2 and new value 3.
    context::set_word(bound, three);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0], "on-change* a 2 3 | 3");

    // set passes over the handler field and fires for the others.
    calls().clear();
    // A single value is spread over the fields, but the on-change* field is passed over, so it
    // still holds a function and only a triggers a call.
    object::set_values(&o.cell(), stack::push(integer(7)), {});
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0], "on-change* a 3 7 | 7");
    EXPECT_EQ(cell::type(object::select_word(&o.cell(), stack::push(word("on-change*")))),
              kTypeFunction);
}

TEST_F(Object, ReplacedHandlerIsRecountedAndPassedItsLocals) {
    make_handler("w o n");
    GcRoot o(*make_object("a: 1 on-change*: handler"));
    // The second handler has locals, and it replaces the first in the field after the handler
    // record was built.
    make_handler("w o n /local x y");
    *object::select_word(&o.cell(), stack::push(word("on-change*"))) = handler().cell();
    object::fire_on_change(&o.cell(), stack::push(word("a")), stack::push(integer(1)),
                           stack::push(integer(1)));
    ASSERT_EQ(calls().size(), 1u);
    // The handler is called with the extra values false, none and none after the word, old and new
    // values, so the locals of the replacement are filled in.
    EXPECT_EQ(calls()[0], "on-change* a 1 1 false none none | 1");
    // The low 16 bits of the first cell of the handler record read 3, the count of w o n before
    // /local.
    EXPECT_EQ(memory::buffer(o.cell().w3)->cells()[0].w2 & 0xFFFF, 3u);
}

TEST_F(Object, HandlerFieldsMustHoldFunctions) {
    // A handler field must hold a function when the object is made: none raises bad_field_set.
    EXPECT_TRUE(raises(error::script::bad_field_set, [&] { make_object("on-change*: none"); }));
    make_handler("w o n");
    GcRoot o(*make_object("a: 1 on-change*: handler"));
    *object::select_word(&o.cell(), stack::push(word("on-change*"))) = integer(5);
    // Replacing the handler with an integer is caught when the event fires, as invalid_obj_evt.
    EXPECT_TRUE(raises(error::script::invalid_obj_evt, [&] {
        object::fire_on_change(&o.cell(), stack::push(word("a")), stack::push(integer(1)),
                               stack::push(integer(2)));
    }));
    GcRoot plain(*make_object("a: 1"));
    EXPECT_EQ(plain.cell().w3, 0u);
    EXPECT_FALSE(object::has_deep_change_handler(&plain.cell()));
    // Firing on-deep-change* on an object without a handler record raises instead of doing
    // nothing.
    EXPECT_TRUE(raises(error::script::invalid_obj_evt, [&] {
        object::fire_on_deep_change(&plain.cell(), stack::push(word("a")), &plain.cell(),
                                    words::word.append, nullptr, 0, 1);
    }));
}

TEST_F(Object, OnDeepChangeGetsSevenArguments) {
    make_handler("owner word target action new index part");
    GcRoot o(*make_object("list: [1 2] on-deep-change*: handler"));
    EXPECT_TRUE(object::has_deep_change_handler(&o.cell()));
    GcRoot list(*object::select_word(&o.cell(), stack::push(word("list"))));
    Cell* three = stack::push(integer(3));
    // Appending to the block held in the list field reaches the object's on-deep-change* handler.
    block::insert(&list.cell(), three, {.append = true});
    ASSERT_GE(calls().size(), 1u);
    const std::string& last = calls().back();
    // The first 16 characters are the 15-character handler name plus its trailing space.
    EXPECT_EQ(last.substr(0, 16), "on-deep-change* ");
    // Word list, the block after the change, action appended, new value 3, index 2 (just past the
    // old two values) and part 1.
    EXPECT_NE(last.find(" list [1 2 3] appended 3 2 1"), std::string::npos) << last;
    // Every change is reported before (present tense) and after (past tense).
    calls().clear();
    Cell* zero = stack::push(integer(0));
    block::insert(&list.cell(), zero, {});
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_NE(calls()[0].find(" list [1 2 3] insert 0 "), std::string::npos) << calls()[0];
    EXPECT_NE(calls()[1].find(" list [0 1 2 3] inserted 0 "), std::string::npos) << calls()[1];
}

// Objects compare by their fields first and then by their values.
TEST_F(Object, CompareOrdersByFieldsThenValues) {
    GcRoot a(*make_object("x: 1 y: 2"));
    GcRoot b(*make_object("x: 1 y: 2"));
    GcRoot c(*make_object("x: 1 y: 3"));
    GcRoot d(*make_object("x: 1"));
    EXPECT_EQ(object::compare(&a.cell(), &b.cell(), action::op::equal), 0);
    // same on two distinct objects with equal fields is not 0; same holds only for an object
    // compared with itself.
    EXPECT_EQ(object::compare(&a.cell(), &b.cell(), action::op::same), -1);
    EXPECT_EQ(object::compare(&a.cell(), &a.cell(), action::op::same), 0);
    // The first differing value decides the order: y is 2 against 3.
    EXPECT_LT(object::compare(&a.cell(), &c.cell(), action::op::lesser), 0);
    // An object with fewer fields orders before one with more, in either direction of the call.
    EXPECT_LT(object::compare(&d.cell(), &a.cell(), action::op::lesser), 0);
    EXPECT_GT(object::compare(&a.cell(), &d.cell(), action::op::lesser), 0);
    Cell* one = stack::push(integer(1));
    // An object against a non-object gives kNotComparable, not an ordering.
    EXPECT_EQ(object::compare(&a.cell(), one, action::op::equal), action::kNotComparable);
}

TEST_F(Object, ReflectAndModify) {
    GcRoot o(*make_object("a: 1 b: 2"));
    Cell* body = stack::push(o.cell());
    // A word value comes back as a lit-word, a path as a lit-path.
    *object::select_word(&o.cell(), stack::push(word("a"))) = word("x");
    Cell* p = load("p q");
    // The loaded block p q is retyped as a path before it is stored in field b.
    cell::set_type(p, kTypePath);
    *object::select_word(&o.cell(), stack::push(word("b"))) = *p;
    // body gives set-word and value pairs, with a word value as a lit-word and a path value as a
    // lit-path.
    object::reflect(body, static_cast<int32_t>(words::symbol.body));
    EXPECT_EQ(mold(body), "[\n    a: 'x\n    b: 'p/q\n]");

    struct Case {
        uint32_t field;
        const char* expected;
    } cases[] = {
        {words::symbol.words, "[a b]"},
        {words::symbol.values, "[x p/q]"},
        {words::symbol.owner, "false"},
        {words::symbol.events_q, "false"},
    };
    for (const Case& c : cases) {
        Cell* r = stack::push(o.cell());
        object::reflect(r, static_cast<int32_t>(c.field));
        EXPECT_EQ(mold(r), c.expected);
    }
    Cell* cls = stack::push(o.cell());
    object::reflect(cls, static_cast<int32_t>(words::symbol.class_));
    // class_ returns the object's class id in w2.
    EXPECT_EQ(static_cast<int32_t>(cls->w2), static_cast<int32_t>(o.cell().w2));

    Cell* two = stack::push(integer(2));
    // Setting both fields marks both as changed.
    object::set_values(&o.cell(), two, {});
    Cell* changed = stack::push(o.cell());
    object::reflect(changed, static_cast<int32_t>(words::word.changed->w2));
    EXPECT_EQ(mold(changed), "[a b]");
    // Modifying changed with none clears the marks; any other value raises invalid_arg.
    object::modify(&o.cell(), stack::push(*words::word.changed), none::push(), {});
    changed = stack::push(o.cell());
    object::reflect(changed, static_cast<int32_t>(words::word.changed->w2));
    EXPECT_EQ(mold(changed), "[]");
    EXPECT_TRUE(raises(error::script::invalid_arg, [&] {
        object::modify(&o.cell(), stack::push(*words::word.changed), two, {});
    }));
    EXPECT_TRUE(raises(error::internal::not_done, [&] {
        // The spec reflector is not implemented for objects and raises not_done.
        object::reflect(stack::push(o.cell()), static_cast<int32_t>(words::symbol.spec));
    }));
}

TEST_F(Object, ToBlockGivesTheBody) {
    GcRoot o(*make_object("a: 1"));
    Cell* type = datatype::push(kTypeBlock);
    // Converting to block! gives the body as set-word and value pairs.
    EXPECT_EQ(mold(block::to(type, &o.cell(), kTypeBlock), false, true), "[a: 1]");
}

// Objects made from a prototype share what its word table can share: words added afterwards to
// the prototype or to a copy stay where they were added, through collections.
TEST_F(Object, WordsAddedToAPrototypeOrToACopyStayThere) {
    // proto has a at 0 and b at 1, so a word added later lands at index 2.
    GcRoot proto(*make_object("a: 1 b: 2"));
    GcRoot early(*derive(&proto.cell(), "a: 3"));
    const Cell e = word("e"), f = word("f"), five = integer(5), six = integer(6);
    context::set_word_value(proto.cell().w1, &e, &five);
    // Each collection checks that added words survive while objects share or split their word
    // tables.
    collector::collect();
    GcRoot late(*derive(&proto.cell(), "b: 4"));
    context::set_word_value(early.cell().w1, &f, &six);
    collector::collect();
    EXPECT_EQ(mold(&proto.cell(), false, true), "make object! [a: 1 b: 2 e: 5]");
    EXPECT_EQ(mold(&early.cell(), false, true), "make object! [a: 3 b: 2 f: 6]");
    EXPECT_EQ(mold(&late.cell(), false, true), "make object! [a: 1 b: 4 e: 5]");
    struct Case {
        GcRoot* object;
        Cell word;
        int32_t index;
    };
    // The added word e is found at index 2 in the prototype and in late, which was derived after e
    // was added, but not in early; f is found only in early, where it was added.
    for (const Case& c : {Case{&proto, e, 2}, Case{&proto, f, -1}, Case{&early, e, -1},
                          Case{&early, f, 2}, Case{&late, e, 2}, Case{&late, f, -1}})
        EXPECT_EQ(object::find_word_index(&c.object->cell(), &c.word), c.index) << mold(&c.word);
}

// Objects made from a prototype hold its word table itself, through collections, until one of
// them adds a word: that one gets a copy whose entries are bound to it. Set marks stay apart.
TEST_F(Object, CopiesShareTheWordTableUntilOneAddsAWord) {
    GcRoot proto(*make_object("a: 1 b: 2"));
    GcRoot c1(*derive(&proto.cell(), "a: 3"));
    GcRoot c2(*derive(&proto.cell(), ""));
    // The node id of the word table, read from the context's own cell.
    auto table = [](GcRoot& o) { return context::cell_of(o.cell().w1)->w1; };
    collector::collect();
    EXPECT_EQ(table(c1), table(proto));
    EXPECT_EQ(table(c2), table(proto));
    // Entries read through c2 are bound to c2's context even while c2 shares the prototype's
    // table.
    EXPECT_EQ(context::entry_word(c2.cell().w1, 1).w1, c2.cell().w1);

    const Cell f = word("f"), six = integer(6), seven = integer(7);
    // Adding f to c1 gives c1 its own table; c2 still shares the prototype's, and the prototype
    // keeps its two words.
    context::set_word_value(c1.cell().w1, &f, &six);
    collector::collect();
    EXPECT_NE(table(c1), table(proto));
    EXPECT_EQ(table(c2), table(proto));
    for (uint32_t k = 0; k < context::word_count(c1.cell().w1); ++k)
        EXPECT_EQ(context::words(c1.cell().w1)[k].w1, c1.cell().w1) << k;
    EXPECT_EQ(context::word_count(proto.cell().w1), 2u);
    EXPECT_EQ(mold(&c1.cell(), false, true), "make object! [a: 3 b: 2 f: 6]");

    // A field of one copy set through its word: marked there only.
    Cell b = word("b");
    context::bind_word(c2.cell().w1, &b);
    context::set_word(&b, &seven);
    // Index 1 is b: the touched mark is set in c2's context and not in the prototype's, which
    // keeps b: 2.
    EXPECT_TRUE(context::touched(c2.cell().w1, 1));
    EXPECT_FALSE(context::touched(proto.cell().w1, 1));
    EXPECT_EQ(mold(&proto.cell(), false, true), "make object! [a: 1 b: 2]");
}

// A handler word added to a prototype after objects were made from it (when it was known to
// have none) reaches the objects made later, not the earlier ones.
TEST_F(Object, AHandlerAddedToAPrototypeReachesLaterCopies) {
    // The stub's handler has no body to rebind: copies keep it as it is.
    static const object::Evaluator keep_functions{do_block, call_handler, [](Cell*, uint32_t) {},
                                                  nullptr};
    // Installs the evaluator above, whose third entry does nothing, so handlers are copied without
    // being rebound.
    test_services::install_entry(&datatype_services::Services::evaluator, &keep_functions);
    make_handler("w o n");
    GcRoot proto(*make_object("a: 1"));
    GcRoot early(*derive(&proto.cell(), "a: 2"));
    // The premise: the prototype's words were looked through and found without a handler.
    ASSERT_TRUE(context::cell_of(proto.cell().w1)->header & context::kFlagNoHandlers);
    const Cell name = word("on-change*");
    // Adds on-change* to the prototype after early was made from it.
    context::set_word_value(proto.cell().w1, &name, &handler().cell());
    GcRoot late(*derive(&proto.cell(), "a: 3"));
    // early was made while the prototype had no handler, so it has no handler record; late has
    // one.
    EXPECT_EQ(early.cell().w3, 0u);
    EXPECT_NE(late.cell().w3, 0u);
    calls().clear();
    // Both objects set a to 4, yet only late calls the handler, with its old value 3.
    for (GcRoot* o : {&early, &late}) {
        Cell* a = stack::push(word("a"));
        Cell* four = stack::push(integer(4));
        object::eval_path(&o->cell(), a, four, {.path = none::push(), .position = 1, .tail = true});
    }
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0], "on-change* a 3 4 | 4");
}

TEST_F(Object, ObjectsSurviveCollectionsWhileMadeAndCopied) {
    GcRoot keep(*make_object("n: 0 b: [x]"));
    // 200 rounds of derive and deep copy, each followed by a collection; only keep stays rooted,
    // and it is replaced each round by the newest copy.
    for (int i = 0; i < 200; ++i) {
        Cell* copy = derive(&keep.cell(), "n: 1");
        Cell* second = object::copy(copy, stack::push_cell(), {.deep = true});
        keep.set_cell(*second);
        // Clearing the stack leaves the newest copy reachable only through keep before the
        // collection.
        stack::clear();
        collector::collect();
    }
    // The final copy keeps the derived n: 1 and the deep-copied block through all the rounds.
    EXPECT_EQ(mold(&keep.cell(), false, true), "make object! [n: 1 b: [x]]");
}

} // namespace
