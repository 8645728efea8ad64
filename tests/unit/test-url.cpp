/*
 * Tests url! values over the Types2Test fixture: building a URL from a block of parts through both
 * make and to, mold's percent-encoding against form's raw text, the two escape tables, percent
 * decoding, path access that yields a new URL, and reading or opening a URL. Cells that allocate,
 * or that must live across an allocating call, are held in GcRoot so a collection during the call
 * cannot free or move them.
 */
#include <gtest/gtest.h>

#include "runtime-core/error-ids.h"
#include "types2-fixture.h"

namespace {

class Url : public Types2Test {
protected:
    Cell word_of(const char* name) { return unbound(kTypeWord, sym(name)); }
    Cell issue_of(const char* name) { return Cell{kTypeIssue, 0, sym(name), 0}; }
};

TEST_F(Url, MadeFromABlockOfParts) {
    struct Case {
        std::vector<Cell> parts;
        const char* text;
    } cases[] = {
        {{word_of("s"), word_of("h"), int_value(80), word_of("a"), word_of("b")}, "s://h:80/a/b"},
        {{word_of("s"), word_of("h"), word_of("a"), issue_of("f")}, "s://h/a#f"},
        {{word_of("s")}, "s://"},
        {{word_of("http"), word_of("host"), int_value(8080)}, "http://host:8080"},
    };
    for (const Case& c : cases) {
        for (auto slot : {url::make, url::to}) {
            GcRoot spec(block({}));
            for (const Cell& p : c.parts) append(spec.cell().w2, p);
            const Cell u = convert(slot, kTypeUrl, spec.cell());
            EXPECT_EQ(cell::type(&u), kTypeUrl);
            EXPECT_EQ(utf8_of(u), c.text);
        }
    }
    GcRoot empty(block({}));
    EXPECT_TRUE(raises(error::script::invalid_spec_field,
                       [&] { convert(url::make, kTypeUrl, empty.cell()); }));
}

TEST_F(Url, MoldPercentEncodesAndFormDoesNot) {
    GcRoot u(text(kTypeUrl, "http://h/a b%\xC3\xA9;x")); // molding allocates: keep it current
    // Mold escapes the space as %20, the percent sign as %25 and the semicolon as %3B, and writes
    // each UTF-8 byte of a non-ASCII character as its own escape, so one code point becomes two
    // escapes.
    EXPECT_EQ(mold_of(u.cell()), "http://h/a%20b%25%C3%A9%3Bx");
    EXPECT_EQ(form_of(u.cell()), "http://h/a b%\xE9;x"); // form_of shows code points as bytes
}

TEST_F(Url, PercentTables) {
    struct Case {
        uint8_t byte;
        bool url, strict;
    } cases[] = {
        {'a', false, false}, {'/', false, true},  {' ', true, true},  {'%', true, true},
        {'~', false, false}, {'-', false, false}, {':', false, true}, {0x7F, true, true},
        {0x80, true, true},  {'|', true, true},   {'"', true, true},  {'\n', true, true},
    };
    // URL mode escapes the space, '%', control bytes, 0x7F and up, '|' and '"' but lets '/' and
    // ':' through; strict mode also escapes '/' and ':'. Letters, '~' and '-' pass in both.
    for (const Case& c : cases) {
        EXPECT_EQ(url::needs_escape(url::kUrlMode, c.byte), c.url) << int(c.byte);
        EXPECT_EQ(url::needs_escape(url::kStrictMode, c.byte), c.strict) << int(c.byte);
    }
    Cell out = *string::make_at(stack::push_cell(), 8);
    GcRoot target(out);
    GcRoot source(text(kTypeString, "a b/\xC3\xA9"));
    url::encode_utf8(&source.cell(), &target.cell(), url::kStrictMode);
    EXPECT_EQ(utf8_of(target.cell()), "a%20b%2F%C3%A9");
}

TEST_F(Url, PercentDecoding) {
    struct Case {
        const char* text;
        std::u32string decoded;
    } cases[] = {
        {"%C3%A9", U"\u00E9"},
        {"%C3x", U"%C3x"},
        {"%C3", U"%C3"},
        {"%41", U"A"},
        {"%e2%82%ac!", U"\u20AC!"},
        {"%F0%9F%98%80", U"\U0001F600"},
        {"%80", U"\u0080"},
        {"%4", U"%4"},
        {"%zz", U"%zz"},
        {"a%20b", U"a b"},
    };
    // Escaped bytes are joined into a code point only when they form a whole UTF-8 sequence: a
    // cut-off lead byte ("%C3", "%C3x") keeps its escape text, a short or non-hex escape ("%4",
    // "%zz") stays literal, and the lone byte %80 becomes U+0080.
    for (const Case& c : cases) EXPECT_EQ(url::percent_decode_text(c.text), c.decoded) << c.text;
    Cell out = *string::make_at(stack::push_cell(), 8);
    GcRoot target(out);
    GcRoot source(text(kTypeUrl, "x%C3%A9"));
    url::percent_decode(&source.cell(), &target.cell());
    EXPECT_EQ(utf8_of(target.cell()), "x\xC3\xA9");
}

TEST_F(Url, PathAccessMakesANewUrl) {
    struct Case {
        const char* base;
        Cell element;
        const char* text;
    } cases[] = {
        {"http://h/", word_of("x"), "http://h/x"},
        {"http://h", word_of("x"), "http://h/x"},
        {"http://h/", Cell{kTypeFile, 0, 0, 0}, "http://h/y"},
        {"http://h", int_value(3), "http://h/3"},
    };
    for (const Case& c : cases) {
        GcRoot base(text(kTypeUrl, c.base));
        // For the file case the file text "/y" is made here, when the case runs, and rooted with
        // the rest.
        GcRoot element(cell::type(&c.element) == kTypeFile ? text(kTypeFile, "/y") : c.element);
        const Cell r = *url::eval_path(&base.cell(), &element.cell(), nullptr, {.get = true});
        EXPECT_EQ(cell::type(&r), kTypeUrl);
        EXPECT_EQ(utf8_of(r), c.text);
        EXPECT_EQ(utf8_of(base.cell()), c.base); // unchanged
    }
    GcRoot base(text(kTypeUrl, "http://h"));
    GcRoot x(word_of("x"));
    Cell v = int_value(1);
    // Passing a value makes this a set-path, and setting a field of a URL raises bad_field_set.
    EXPECT_TRUE(raises(error::script::bad_field_set,
                       [&] { url::eval_path(&base.cell(), &x.cell(), &v, {}); }));
}

TEST_F(Url, IoWaitsForTheServices) {
    GcRoot u(text(kTypeUrl, "http://h/"));
    Cell part = int_value(1);
    // Both read, even with a /part count, and open raise not_done rather than returning data.
    EXPECT_TRUE(raises(error::internal::not_done, [&] { url::read(&u.cell(), {.part = &part}); }));
    EXPECT_TRUE(raises(error::internal::not_done, [&] { url::open(&u.cell(), {}); }));
}

} // namespace
