/*
 * Exercises binary! through the compound fixture: the base 2, 16, 58 and 64 codecs, molding
 * layout, conversion by to and make, in-place insert and change, comparison, bitwise actions,
 * trim, out-of-range indexes and the byte helpers. Values are made on the data stack by
 * binary::load and read back through zs_head and zs_length, which start at the cell's index w1. A
 * test that moves w1 therefore changes what bytes() returns, and most tests set w1 back to 0
 * before checking the whole value. Base 58 output is checked against published vectors and against
 * a plain digit-by-digit division written here.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "compound-fixture.h"
#include "datatypes/binary.h"
#include "datatypes/bitset.h"
#include "runtime-core/error-ids.h"

namespace {

// Adds binary's actions to the compound fixture; the helpers turn codec and action calls into
// plain std::string comparisons.
class Binary : public CompoundTest {
protected:
    void SetUp() override {
        CompoundTest::SetUp();
        // CompareAndPrefix reaches binary's compare through the generic actions::compare, which
        // needs these registered.
        binary::register_actions();
    }
    // A new binary pushed on the data stack.
    static Cell* bin(const std::string& bytes) {
        return binary::load(reinterpret_cast<const uint8_t*>(bytes.data()),
                            static_cast<uint32_t>(bytes.size()));
    }
    // Copies from the value's current index to its tail, so moving w1 forward shortens the result.
    static std::string bytes(const Cell& b) {
        return std::string(reinterpret_cast<const char*>(binary::zs_head(&b)),
                           binary::zs_length(&b));
    }
    static std::string encoded(uint32_t base, const std::string& in) {
        // Sized for the widest output, base 2 at eight characters per byte, plus slack for
        // padding; resize then keeps only what the encoder reports it wrote.
        std::string out(in.size() * 8 + 8, '\0');
        const auto* b = reinterpret_cast<const uint8_t*>(in.data());
        const auto n = static_cast<uint32_t>(in.size());
        // Any base other than 2, 16 or 58 falls through to base 64.
        uint32_t written = base == 2    ? binary::encode_base2(b, n, out.data())
                           : base == 16 ? binary::encode_base16(b, n, out.data())
                           : base == 58 ? binary::encode_base58(b, n, out.data())
                                        : binary::encode_base64(b, n, out.data());
        out.resize(written);
        return out;
    }
    // The decoded bytes, or "<invalid>".
    static std::string decoded(uint32_t base, const std::string& text) {
        const auto* t = reinterpret_cast<const uint8_t*>(text.data());
        const auto n = static_cast<uint32_t>(text.size());
        // The last argument is the width of a text unit in bytes (DecodesWideText passes 2). A
        // null result means the text was rejected and becomes "<invalid>".
        Cell* r = base == 2    ? binary::decode_base2(t, n, 1)
                  : base == 16 ? binary::decode_base16(t, n, 1)
                  : base == 58 ? binary::decode_base58(t, n, 1)
                               : binary::decode_base64(t, n, 1);
        return r ? bytes(*r) : "<invalid>";
    }
    static Cell converted(const Cell& spec) {
        // The prototype datatype cell and the spec sit on the stack as the action's arguments; the
        // result cell is copied out by value.
        Cell* prototype = stack::push(Cell{kTypeDatatype, kTypeBinary, 0, 0});
        Cell* s = stack::push(spec);
        return *binary::to(prototype, s, kTypeBinary);
    }
    static std::string molded_text(const Cell& v, bool flat = false, int32_t indent = 0) {
        Cell* held = stack::push(v);
        // Molds into a fresh 16-unit string with no length budget; flat and indent pass straight
        // through to mold.
        Cell* s = string::make_at(stack::push_cell(), 16);
        binary::mold(held, s, {.flat = flat}, form_mold::kNoLimit, indent);
        return ascii(*s);
    }
};

// Base 64 pads to a group of four: "ab" gets one '=', "a" two. In base 58 each leading zero byte
// becomes one '1'.
TEST_F(Binary, CodecExamples) {
    EXPECT_EQ(encoded(64, "abc"), "YWJj");
    EXPECT_EQ(encoded(64, "ab"), "YWI=");
    EXPECT_EQ(encoded(64, "a"), "YQ==");
    EXPECT_EQ(encoded(58, std::string("\0\0\1", 3)), "112");
    EXPECT_EQ(encoded(16, "\x4A\xFF"), "4AFF");
    EXPECT_EQ(encoded(2, "\x81"), "10000001");
    // Blanks, newlines and ';' comments between digits are skipped. An odd trailing hex digit or
    // an unfinished base-64 group is dropped, but base 2 needs whole bytes. A foreign digit or a
    // misplaced '=' gives <invalid>.
    struct Case {
        uint32_t base;
        const char* text;
        std::string result;
    } cases[] = {
        {64, "YWJj", "abc"},
        {64, "YW\nJj ; a comment\n", "abc"},
        {64, "YWI=", "ab"},
        {64, "YQ==", "a"},
        {64, "YWJjZ", "abc"},      // an unfinished group without "=" is dropped
        {64, "Y===", "<invalid>"}, // "=" after one character of a group
        {64, "YW*j", "<invalid>"},
        {64, "YWJj\xC3\xA9garbage", "abc"}, // a character above 127 ends the input
        {16, "4A4", "\x4A"},
        {16, "", ""},
        {16, "4a 4B ; hex\n0F", "\x4A\x4B\x0F"},
        {16, "4G", "<invalid>"},
        {2, "0100 0001", "A"},
        {2, "0100000", "<invalid>"},
        {2, "01000002", "<invalid>"},
        {58, "112", std::string("\0\0\1", 3)},
        {58, "1", std::string("\0", 1)},
        {58, "10", "<invalid>"}, // 0 is not a base-58 digit
    };
    for (const Case& c : cases) EXPECT_EQ(decoded(c.base, c.text), c.result) << c.text;
}

// A fixed seed keeps the bytes the same on every run. Lengths 1, 2 and 3 give each base-64 padding
// case, and 0 gives the empty text.
TEST_F(Binary, RandomBytesRoundTripInEveryBase) {
    std::mt19937 generator(7);
    for (uint32_t base : {2u, 16u, 58u, 64u}) {
        for (uint32_t length : {0u, 1u, 2u, 3u, 5u, 31u, 64u}) {
            std::string in;
            for (uint32_t i = 0; i < length; ++i) in += static_cast<char>(generator());
            if (length == 5) in[0] = in[1] = '\0'; // leading zeros matter in base 58
            EXPECT_EQ(decoded(base, encoded(base, in)), in) << base << " " << length;
        }
    }
}

// The plain way to write base 58: one division of the whole number by 58 per digit. The
// codec must give the same text.
std::string base58_by_digit(const std::string& in) {
    // A digit's value is its position in this string.
    static const char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    // Leading zero bytes add nothing to the number, so they are counted and written back as that
    // many '1's in front.
    size_t zeros = 0;
    while (zeros < in.size() && in[zeros] == '\0') ++zeros;
    std::vector<uint8_t> number(in.begin() + static_cast<long>(zeros), in.end());
    std::string digits;
    // Each pass divides the whole big-endian number by 58 in place and yields the remainder as the
    // next digit, least significant first. first skips quotient bytes that have dropped to zero,
    // so the loop ends at zero. For the byte 0x61 = 97: 97 / 58 is 1 remainder 39, then 1 / 58 is
    // 0 remainder 1. That gives kAlphabet[39] then kAlphabet[1], which reversed is "2g".
    for (size_t first = 0; first < number.size();) {
        uint32_t remainder = 0;
        for (size_t i = first; i < number.size(); ++i) {
            // remainder is below 58, so v stays below 58 * 256 and v / 58 fits back in a byte.
            const uint32_t v = remainder << 8 | number[i];
            number[i] = static_cast<uint8_t>(v / 58);
            remainder = v % 58;
        }
        digits += kAlphabet[remainder];
        while (first < number.size() && number[first] == 0) ++first;
    }
    // Digits were made least significant first, hence the reverse.
    return std::string(zeros, '1') + std::string(digits.rbegin(), digits.rend());
}

// Reads two hex digits at a time; an odd last digit is ignored, and std::stoi throws on a pair
// that is not hex.
std::string from_hex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Each vector is checked in both directions; the rows with leading 00 bytes show one '1' per zero
// byte.
TEST_F(Binary, Base58Vectors) {
    const struct {
        const char* hex;
        const char* text;
    } cases[] = {
        {"", ""},
        {"00", "1"},
        {"61", "2g"},
        {"626262", "a3gV"},
        {"572e4794", "3EFU7m"},
        {"10c8511e", "Rt5zm"},
        {"516b6fcd0f", "ABnLTmg"},
        {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
        {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
        {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
        {"00eb15231dfceb60925886b67d065299925915aeb172c06647",
         "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
        {"00000000000000000000", "1111111111"},
        {"0000ffffffffffffffffffffffffffffffff", "11YcVfxkQb6JRzqk5kF2tNLv"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encoded(58, from_hex(c.hex)), c.text) << c.hex;
        EXPECT_EQ(decoded(58, c.text), from_hex(c.hex)) << c.text;
    }
    // Blanks and comments may split the digits anywhere.
    EXPECT_EQ(decoded(58, "2cFupjhn EsSn59q ; a comment\nHXstmK2ffpLv2"),
              from_hex("73696d706c792061206c6f6e6720737472696e67"));
}

// Numbers of many sizes, across the limbs' and digit groups' boundaries, with and without
// leading zero bytes, and all bits set: the same text as one division per digit, and back.
TEST_F(Binary, Base58AgreesWithDivisionByDigit) {
    // Kind 0 is all 0xFF bytes, kind 1 random bytes, and kind 2 random bytes with zeros at the
    // front and in the middle. A middle zero must not be counted as a leading one.
    std::mt19937 generator(58);
    for (uint32_t length : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 64u, 65u, 100u,
                            257u, 1000u, 4099u}) {
        for (int kind = 0; kind < 3; ++kind) {
            std::string in(length, '\xFF');
            if (kind > 0)
                for (char& b : in) b = static_cast<char>(generator());
            if (kind == 2) in[0] = in[length / 2] = '\0';
            const std::string text = encoded(58, in);
            EXPECT_EQ(text, base58_by_digit(in)) << length << " " << kind;
            EXPECT_EQ(decoded(58, text), in) << length << " " << kind;
        }
    }
}

// The length 4 counts char16_t units, not bytes; width 2 makes the decoder read each unit whole.
TEST_F(Binary, DecodesWideText) {
    const char16_t text[] = u"YWJj";
    Cell* r = binary::decode_base64(reinterpret_cast<const uint8_t*>(text), 4, 2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(bytes(*r), "abc");
}

// 30 bytes still mold on one line, while 32 go on an indented line of their own. Longer values
// wrap after 64 digits. Each indent level adds four spaces to the lines and to the closing brace,
// and flat keeps everything on one line.
TEST_F(Binary, MoldLayout) {
    EXPECT_EQ(molded_text(*bin("\x01\xAB")), "#{01AB}");
    const std::string thirty(30, '\x11');
    EXPECT_EQ(molded_text(*bin(thirty)), "#{" + std::string(60, '1') + "}");
    const std::string h32(64, '2');
    EXPECT_EQ(molded_text(*bin(std::string(32, '\x22'))), "#{\n    " + h32 + "\n}");
    EXPECT_EQ(molded_text(*bin(std::string(40, '\x22'))),
              "#{\n    " + h32 + "\n    " + std::string(16, '2') + "\n}");
    EXPECT_EQ(molded_text(*bin(std::string(40, '\x22')), false, 1),
              "#{\n        " + h32 + "\n        " + std::string(16, '2') + "\n    }");
    EXPECT_EQ(molded_text(*bin(std::string(40, '\x22')), true), "#{" + std::string(80, '2') + "}");
    EXPECT_EQ(text(*bin("\xFF")), "#{FF}");
}

// An integer becomes four big-endian bytes, a float its eight bytes, a char its UTF-8 encoding, a
// tuple its byte fields and an issue its text read as hex digits.
TEST_F(Binary, ToBinary) {
    struct Case {
        Cell spec;
        std::string result;
    } cases[] = {
        {int_value(1), std::string("\0\0\0\1", 4)},
        {float_value(1.0), std::string("\x3F\xF0\0\0\0\0\0\0", 8)},
        {Cell{kTypeChar, 0, 0xE9, 0}, "\xC3\xA9"},
        {tuple_value({1, 2, 3, 4}), "\x01\x02\x03\x04"},
        {Cell{kTypeIssue, 0, symbol::make("4a4b"), 0}, "\x4A\x4B"},
    };
    // make binary! takes a number as a capacity; to converts it.
    for (const Case& c : cases) EXPECT_EQ(bytes(converted(c.spec)), c.result);
    EXPECT_EQ(bytes(made(kTypeBinary, int_value(100))), "");
    // A block's items are converted one by one and joined; the integer 1 inside it gives a single
    // byte, not the four that to gives. GcRoot keeps the block reachable while make allocates.
    GcRoot list(block({int_value(1), Cell{kTypeChar, 0, 'A', 0}, tuple_value({2, 3, 4})}));
    EXPECT_EQ(bytes(made(kTypeBinary, list.cell())), "\x01"
                                                     "A\x02\x03\x04");
    Cell* source = bin("abcdef");
    // With the source's index at 2, make copies only from there: "cdef".
    source->w1 = 2;
    EXPECT_EQ(bytes(made(kTypeBinary, *source)), "cdef");
    // An issue that is not hex raises invalid_data; none, alone or inside a block, raises
    // bad_to_arg.
    EXPECT_TRUE(raises(error::script::invalid_data, [&] {
        made(kTypeBinary, Cell{kTypeIssue, 0, symbol::make("xyz"), 0});
    }));
    EXPECT_TRUE(raises(error::script::bad_to_arg, [&] {
        made(kTypeBinary, Cell{kTypeNone, 0, 0, 0});
    }));
    GcRoot bad_list(block({Cell{kTypeNone, 0, 0, 0}}));
    EXPECT_TRUE(raises(error::script::bad_to_arg, [&] { made(kTypeBinary, bad_list.cell()); }));
}

TEST_F(Binary, AppendInsertChange) {
    Cell* b = bin("ab");
    // -1 is written as the byte 0xFF; 256 does not fit in a byte and raises invalid_arg.
    Cell minus_one = int_value(-1), big = int_value(256), c = Cell{kTypeChar, 0, 'Z', 0};
    binary::insert(b, &minus_one, {.append = true});
    EXPECT_EQ(bytes(*b), "ab\xFF");
    EXPECT_TRUE(
        raises(error::script::invalid_arg, [&] { binary::insert(b, &big, {.append = true}); }));
    b->w1 = 1;
    // dup inserts 'Z' three times at index 1, and the index is left after the inserted bytes: 1 +
    // 3 = 4.
    binary::insert(b, &c, {.dup = 3});
    EXPECT_EQ(b->w1, 4u); // just past the inserted bytes
    b->w1 = 0;
    EXPECT_EQ(bytes(*b), "aZZZb\xFF");
    Cell* other = bin("xyz");
    b->w1 = 1;
    // part 2 replaces the two bytes "ZZ" at index 1 with all of "xyz", so the value grows by one.
    binary::change(b, other, {.part = 2});
    b->w1 = 0;
    EXPECT_EQ(bytes(*b), "axyzZb\xFF");
    // /part counts the bytes of the value for append.
    binary::insert(b, other, {.part = 1, .append = true});
    EXPECT_EQ(bytes(*b), "axyzZb\xFFx");
    // Changing with a part of itself.
    Cell self = *b;
    self.w1 = 1;
    Cell* same = stack::push(self);
    binary::change(b, same, {.part = 1});
    EXPECT_EQ(b->w1, 7u); // just past the change
    b->w1 = 0;
    EXPECT_EQ(bytes(*b), "xyzZb\xFFxxyzZb\xFFx");
    Cell none{kTypeNone, 0, 0, 0};
    EXPECT_TRUE(
        raises(error::script::bad_to_arg, [&] { binary::insert(b, &none, {.append = true}); }));
    b->w1 = 0;
    binary::change(b, &none, {.part = 2}); // change forms other values
    b->w1 = 0;
    EXPECT_EQ(bytes(*b), "nonezZb\xFFxxyzZb\xFFx");
    // A dup count near INT32_MAX asks for more bytes than can be had, and insert raises no_memory.
    EXPECT_TRUE(raises(error::internal::no_memory,
                       [&] { binary::insert(b, other, {.dup = 0x7FFFFFFF, .append = true}); }));
}

// compare_bytes with the last argument true compares only over the second value's length. So "abc"
// matches "ab" and the empty binary, while "ab" does not match the longer "abc".
TEST_F(Binary, CompareAndPrefix) {
    Cell* a = bin("abc");
    Cell* b = bin("abd");
    Cell* ab = bin("ab");
    EXPECT_TRUE(actions::compare(a, b, action::op::lesser));
    EXPECT_TRUE(actions::compare(ab, a, action::op::lesser));
    EXPECT_FALSE(actions::compare(ab, a, action::op::equal));
    EXPECT_EQ(binary::compare_bytes(a, ab, action::op::equal, true), 0);
    EXPECT_NE(binary::compare_bytes(ab, a, action::op::equal, true), 0);
    Cell* empty = bin("");
    EXPECT_EQ(binary::compare_bytes(a, empty, action::op::equal, true), 0);
    // same needs the same series: a copy of the cell is the same, a new "abc" is not.
    Cell copy = *a;
    EXPECT_EQ(binary::compare(a, &copy, action::op::same), 0);
    EXPECT_NE(binary::compare(a, bin("abc"), action::op::same), 0);
    Cell one = int_value(1);
    // Against an integer, compare answers kNotComparable and raises nothing.
    EXPECT_EQ(binary::compare(a, &one, action::op::equal), action::kNotComparable);
}

TEST_F(Binary, BitwiseComplementTrim) {
    struct Case {
        void (*action)();
        const char* a;
        const char* b;
        std::string result;
    } cases[] = {
        {binary::and_, "\xFF\x0F\xAA", "\x0F", std::string("\x0F\0\0", 3)},
        {binary::or_, "\xF0", "\x0F\x11", "\xFF\x11"},
        {binary::xor_, "\xFF\xFF", "\x0F\xF0", "\xF0\x0F"},
    };
    // A byte missing from the shorter operand counts as zero: and_ yields zeros there, or_ and
    // xor_ keep the longer operand's bytes.
    for (const Case& c : cases) {
        // Both operands stay on the data stack: making the second may move the first's node.
        stack::clear();
        bin(c.a);
        bin(c.b);
        c.action();
        // The action leaves its result in the frame's first argument cell.
        EXPECT_EQ(bytes(*stack::arguments), c.result);
    }
    // The value is copied out before the stack is cleared; a binary paired with an integer raises
    // invalid_arg.
    const Cell a = *bin("a");
    stack::clear();
    stack::push(a);
    stack::push(int_value(1));
    EXPECT_TRUE(raises(error::script::invalid_arg, [] { binary::and_(); }));

    Cell* c = bin("\x0F\xF0");
    EXPECT_EQ(bytes(*binary::complement(c)), "\xF0\x0F");

    // By default zero bytes go from both ends. head or tail trims one side only, and all removes
    // every zero byte, the inner one too.
    const std::string padded("\0\0a\0b\0\0", 7);
    struct Trim {
        bool head, tail, all;
        std::string result;
    } trims[] = {
        {false, false, false, std::string("a\0b", 3)},
        {true, false, false, std::string("a\0b\0\0", 5)},
        {false, true, false, std::string("\0\0a\0b", 5)},
        {false, false, true, "ab"},
    };
    for (const Trim& t : trims)
        EXPECT_EQ(bytes(*binary::trim(bin(padded), {.head = t.head, .tail = t.tail, .all = t.all})),
                  t.result);
    Cell* with = bin("ab");
    // with removes every byte found in "ab" wherever it sits, leaving "c"; auto raises not_done.
    EXPECT_EQ(bytes(*binary::trim(bin("abcab"), {.with = with})), "c");
    EXPECT_TRUE(
        raises(error::internal::not_done, [&] { binary::trim(bin("a"), {.auto_ = true}); }));
}

TEST_F(Binary, HostileIndexesAndParts) {
    Cell* b = bin("abc");
    b->w1 = static_cast<uint32_t>(-5); // a negative index reads as the head
    EXPECT_EQ(bytes(*b), "abc");
    EXPECT_EQ(molded_text(*b), "#{616263}");
    Cell* c = bin("xy");
    binary::insert(b, c, {.part = 0x7FFFFFFF}); // a part beyond the value: all of it
    b->w1 = 0;
    EXPECT_EQ(bytes(*b), "xyabc");
    b->w1 = 1000; // past the tail: reads and writes at the tail
    EXPECT_EQ(binary::zs_length(b), 0u);
    // At the tail, change with an oversized part appends all of "xy".
    binary::change(b, c, {.part = 0x7FFFFFFF});
    b->w1 = 0;
    EXPECT_EQ(bytes(*b), "xyabcxy");
    // 100000 blanks hold no digit and decode to an empty value.
    EXPECT_EQ(decoded(16, std::string(100000, ' ')), "");
}

TEST_F(Binary, LoadCopiesBytesThatLieInASeriesBuffer) {
    // GcRoot keeps the source reachable while load allocates the new buffer.
    GcRoot source(*bin(std::string(100, 'q')));
    // The source's own bytes: the new buffer's allocation may move them.
    const Cell copy = *binary::load(binary::zs_head(&source.cell()), 100);
    EXPECT_EQ(bytes(copy), std::string(100, 'q'));
}

// string_like tests whether the value matches at the binary's index. A char matches one byte, a
// binary matches as a prefix, the empty binary always, an integer never, and nothing matches at
// the tail.
TEST_F(Binary, ParseMatches) {
    Cell* b = bin("abc");
    Cell a = Cell{kTypeChar, 0, 'a', 0}, z = Cell{kTypeChar, 0, 'z', 0};
    EXPECT_TRUE(binary::string_like(b, &a));
    EXPECT_FALSE(binary::string_like(b, &z));
    EXPECT_TRUE(binary::string_like(b, bin("ab")));
    EXPECT_TRUE(binary::string_like(b, bin("")));
    EXPECT_FALSE(binary::string_like(b, bin("abcd")));
    Cell one = int_value(1);
    EXPECT_FALSE(binary::string_like(b, &one));
    b->w1 = 3;
    EXPECT_FALSE(binary::string_like(b, &a)); // at the tail

    // A bitset of the byte 1 alone (bit 1 is the mask 0x40 of its first byte).
    Cell* set = bitset::make_from_spec(bin("\x40"), bitset::kMake);
    Cell* bytes = bin(std::string("\x01\x02\xC8", 3));
    // The byte at the index is tested: 0x01 is in the set, 0x02 is not, and at the tail there is
    // no byte.
    EXPECT_TRUE(binary::byte_in_bitset(bytes, set));
    bytes->w1 = 1;
    EXPECT_FALSE(binary::byte_in_bitset(bytes, set));
    bytes->w1 = 2;
    EXPECT_FALSE(binary::byte_in_bitset(bytes, set)); // beyond the bitset's bits
    bytes->w1 = 3;
    EXPECT_FALSE(binary::byte_in_bitset(bytes, set));
}

TEST_F(Binary, ByteHelpers) {
    Cell* b = bin("");
    // The int32 is written big-endian, most significant byte first.
    binary::zs_append_int32(b, 0x01020304);
    EXPECT_EQ(bytes(*b), "\x01\x02\x03\x04");
    // Offsets count from the head. zs_write_at overwrites from offset 5 and extends past the tail:
    // "ZZ" replaces \x04 and adds one byte.
    binary::zs_insert(b, 1, reinterpret_cast<const uint8_t*>("xy"), 2);
    EXPECT_EQ(bytes(*b), "\x01xy\x02\x03\x04");
    binary::zs_write_at(b, 5, reinterpret_cast<const uint8_t*>("ZZ"), 2);
    EXPECT_EQ(bytes(*b), "\x01xy\x02\x03ZZ");
    // zs_skip moves the index and answers whether it reached the tail. Skipping 6 leaves one byte,
    // and one more lands on the tail.
    EXPECT_FALSE(binary::zs_skip(b, 6));
    EXPECT_EQ(binary::zs_byte_at(b), 'Z');
    EXPECT_TRUE(binary::zs_skip(b, 1));
    EXPECT_TRUE(binary::zs_tail_q(b));
    b->w1 = 3;
    // zs_clear drops from index 3 to the tail, so the three bytes before it remain.
    binary::zs_clear(b);
    b->w1 = 0;
    EXPECT_EQ(bytes(*b), "\x01xy");
    uint8_t byte = 0;
    // Only the low byte of the char is stored, so 0x141 gives 0x41; none raises invalid_arg.
    Cell ch{kTypeChar, 0, 0x141, 0};
    binary::poke_byte(&byte, &ch);
    EXPECT_EQ(byte, 0x41);
    Cell none{kTypeNone, 0, 0, 0};
    EXPECT_TRUE(raises(error::script::invalid_arg, [&] { binary::poke_byte(&byte, &none); }));
}

} // namespace
