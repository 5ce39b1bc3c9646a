/*
 * Checks the detection of byte order marks and the decoding of UTF-16 into UTF-8. One table of
 * bodies and expected texts feeds both the one-call block decoder and the piecewise one, so the
 * two are held to the same results. The piecewise decoder is started from a mark, given the pieces
 * in file order and then finished, its state carrying over whatever a cut tore apart. Further
 * tests look at the bounds of the output and at where U+001A ends the data.
 */
#include "byte_order.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace {

// Low byte first: 0x20AC becomes AC 20. Bytes are appended one at a time, so the zero half of an
// ASCII unit stays in the string.
std::string units_le(std::initializer_list<uint16_t> units)
{
    std::string bytes;
    for (uint16_t unit : units) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// High byte first: 0x20AC becomes 20 AC.
std::string units_be(std::initializer_list<uint16_t> units)
{
    std::string bytes;
    for (uint16_t unit : units) {
        bytes += static_cast<char>(unit >> 8);
        bytes += static_cast<char>(unit & 0xFF);
    }
    return bytes;
}

struct MarkCase {
    const char* name;
    std::string bytes;
    ByteOrderMark mark;
    bool needs_more; // while these are the only bytes read so far
};

// A prefix such as EF BB needs more bytes, since BF may follow; once another byte rules the mark
// out, the answer is final. Literals are split before "A" because the hex escape would otherwise
// take it as a further digit.
const MarkCase MARK_CASES[] = {
    {"nothing yet", "", ByteOrderMark::NONE, true},
    {"UTF-8 mark", "\xEF\xBB\xBF" "A", ByteOrderMark::UTF8, false},
    {"UTF-8 mark alone", "\xEF\xBB\xBF", ByteOrderMark::UTF8, false},
    {"UTF-16LE mark", "\xFF\xFE" "A", ByteOrderMark::UTF16LE, false},
    {"UTF-16LE mark alone", "\xFF\xFE", ByteOrderMark::UTF16LE, false},
    {"UTF-16BE mark", "\xFE\xFF", ByteOrderMark::UTF16BE, false},
    {"UTF-8 mark cut short", "\xEF\xBB", ByteOrderMark::NONE, true},
    {"UTF-8 mark's first byte", "\xEF", ByteOrderMark::NONE, true},
    {"FF alone", "\xFF", ByteOrderMark::NONE, true},
    {"FE alone", "\xFE", ByteOrderMark::NONE, true},
    {"EF BB then other", "\xEF\xBB" "A", ByteOrderMark::NONE, false},
    {"FF FF", "\xFF\xFF", ByteOrderMark::NONE, false},
    {"plain text", "abc", ByteOrderMark::NONE, false},
    {"UTF-8 text without mark", "\xC3\x84rger", ByteOrderMark::NONE, false},
    {"mark after a space", " \xEF\xBB\xBF", ByteOrderMark::NONE, false},
    {"UTF-16 without mark is not guessed", std::string("A\0B\0", 4), ByteOrderMark::NONE, false},
};

TEST(ByteOrderMark, FoundOnlyAtTheVeryStart)
{
    for (const MarkCase& c : MARK_CASES) {
        EXPECT_EQ(find_byte_order_mark(c.bytes.data(), c.bytes.size()), c.mark) << c.name;
        EXPECT_EQ(byte_order_mark_needs_more(c.bytes.data(), c.bytes.size()), c.needs_more) << c.name;
    }
    EXPECT_EQ(byte_order_mark_size(ByteOrderMark::NONE), 0u);
    EXPECT_EQ(byte_order_mark_size(ByteOrderMark::UTF8), 3u);
    EXPECT_EQ(byte_order_mark_size(ByteOrderMark::UTF16LE), 2u);
    EXPECT_EQ(byte_order_mark_size(ByteOrderMark::UTF16BE), 2u);
}

struct DecodeCase {
    const char* name;
    std::string body; // the file after its mark
    ByteOrderMark mark;
    // CR LF has become LF here, and nothing from U+001A on is left.
    std::string text; // UTF-8, conventions applied
};

// The pair D83D DE00 stands for 0x10000 + (0x3D << 10) + 0x200 = U+1F600, in UTF-8 F0 9F 98 80. A
// surrogate without its partner is kept as three bytes of its own, D83D as ED A0 BD, while half a
// unit at the end becomes U+FFFD, EF BF BD.
const DecodeCase DECODE_CASES[] = {
    {"empty", "", ByteOrderMark::UTF16LE, ""},
    {"ASCII with CR LF", units_le({'a', '\r', '\n', 'B', '\r', '\n'}), ByteOrderMark::UTF16LE, "a\nB\n"},
    {"big-endian", units_be({'a', '\r', '\n', 'B'}), ByteOrderMark::UTF16BE, "a\nB"},
    {"two-byte form", units_le({0xC4, 'r', 'g', 'e', 'r'}), ByteOrderMark::UTF16LE, "\xC3\x84rger"},
    {"three-byte form", units_le({0x20AC, 0x65E5}), ByteOrderMark::UTF16LE, "\xE2\x82\xAC\xE6\x97\xA5"},
    {"surrogate pair", units_le({0xD83D, 0xDE00, '\n'}), ByteOrderMark::UTF16LE, "\xF0\x9F\x98\x80\n"},
    {"highest code point", units_be({0xDBFF, 0xDFFF}), ByteOrderMark::UTF16BE, "\xF4\x8F\xBF\xBF"},
    {"lone high surrogate", units_le({'a', 0xD83D, 'b'}), ByteOrderMark::UTF16LE, "a\xED\xA0\xBD" "b"},
    {"lone low surrogate", units_le({0xDE00, 'b'}), ByteOrderMark::UTF16LE, "\xED\xB8\x80" "b"},
    {"two high surrogates, then low", units_le({0xD83D, 0xD83D, 0xDE00}), ByteOrderMark::UTF16LE,
        "\xED\xA0\xBD\xF0\x9F\x98\x80"},
    {"high surrogate at the end", units_le({'a', 0xD800}), ByteOrderMark::UTF16LE, "a\xED\xA0\x80"},
    {"high surrogate before CR LF", units_le({0xD800, '\r', '\n'}), ByteOrderMark::UTF16LE, "\xED\xA0\x80\n"},
    {"odd last byte", units_le({'a'}) + "b", ByteOrderMark::UTF16LE, "a\xEF\xBF\xBD"},
    {"odd byte after high surrogate", units_le({0xD800}) + "x", ByteOrderMark::UTF16LE,
        "\xED\xA0\x80\xEF\xBF\xBD"},
    {"odd byte after CR", units_le({'\r'}) + "x", ByteOrderMark::UTF16LE, "\r\xEF\xBF\xBD"},
    {"lone CR kept", units_le({'a', '\r', 'b', '\r'}), ByteOrderMark::UTF16LE, "a\rb\r"},
    {"CR CR LF keeps the first CR", units_le({'\r', '\r', '\n'}), ByteOrderMark::UTF16LE, "\r\n"},
    {"U+001A ends the data", units_le({'a', '\n', 0x1A, 'b', '\n'}), ByteOrderMark::UTF16LE, "a\n"},
    {"CR before U+001A stays lone", units_le({'a', '\r', 0x1A, '\n'}), ByteOrderMark::UTF16LE, "a\r"},
    {"high surrogate before U+001A", units_le({0xD800, 0x1A, 0xDC00}), ByteOrderMark::UTF16LE, "\xED\xA0\x80"},
    {"odd byte after U+001A is no data", units_le({'a', 0x1A}) + "x", ByteOrderMark::UTF16LE, "a"},
    {"1A inside a unit is no end", units_le({0x041A, 0x1A00}), ByteOrderMark::UTF16LE, "\xD0\x9A\xE1\xA8\x80"},
    {"NUL is data", units_le({0, 'a'}), ByteOrderMark::UTF16LE, std::string("\0a", 2)},
    {"a later mark is a character", units_le({0xFEFF, 'a'}), ByteOrderMark::UTF16LE, "\xEF\xBB\xBF" "a"},
};

// One decoder lives through all the pieces, as it must remember a split unit, a high surrogate or
// a CR from one call to the next. `piece` must be at least 1, or the loop would not advance.
std::string decode_in_pieces(const DecodeCase& c, size_t piece)
{
    Utf16Decoder decoder = start_utf16_decoder(c.mark);
    std::string text;
    for (size_t at = 0; at < c.body.size(); at += piece) {
        size_t size = std::min(piece, c.body.size() - at);
        // The room is worked out from this piece's size alone, so it must also cover what an
        // earlier piece left waiting.
        std::vector<char> out(utf16_decoded_size_max(size));
        text.append(out.data(), decode_utf16(&decoder, c.body.data() + at, size, out.data()));
    }
    char tail[UTF16_FINISH_SIZE_MAX];
    // A CR or high surrogate that ends a piece cannot be written until the next unit is known.
    // When no more input comes, finishing is what brings it out, as it does U+FFFD for an odd
    // byte.
    text.append(tail, finish_utf16(&decoder, tail));
    return text;
}

TEST(Utf16Decoding, WholeBlockTableOfCases)
{
    for (const DecodeCase& c : DECODE_CASES) {
        char* text = nullptr;
        size_t size = 0;
        ASSERT_TRUE(decode_utf16_block(c.mark, c.body.data(), c.body.size(), &text, &size)) << c.name;
        // The size is passed because NUL is data and may stand inside the text.
        EXPECT_EQ(std::string(text, size), c.text) << c.name;
        text[size] = '\0'; // the block has room for a terminator
        std::free(text);
    }
}

// Every cut between pieces, a unit split in two or a pair or CR LF torn
// apart included, must give the same text as the whole file.
TEST(Utf16Decoding, AnyPieceSizeGivesTheSameText)
{
    for (const DecodeCase& c : DECODE_CASES) {
        // Going one past the body's size also tries a piece larger than the whole, and gives the
        // empty body one round, in which only the finish is called.
        for (size_t piece = 1; piece <= c.body.size() + 1; piece++)
            EXPECT_EQ(decode_in_pieces(c, piece), c.text) << c.name << ", pieces of " << piece;
    }
}

// The room each call is promised must hold whatever the pieces carry over:
// random units, surrogates, CRs and odd cuts, checked against a guard byte.
TEST(Utf16Decoding, OutputStaysWithinTheRoomGiven)
{
    // These give one, two and three bytes of UTF-8, and both ends of each surrogate range. U+001A
    // is not among them: it would end the data, and the pieces after it would write nothing.
    const uint16_t interesting[] = {'a', '\r', '\n', 0xC4, 0x20AC, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFF};
    // The fixed seed gives the same inputs on every run, so a failing round can be repeated.
    std::mt19937 random(11);
    // No unit above has this byte in its UTF-8 form, so decoded output written over the guard
    // shows.
    constexpr char GUARD = '\x5A';
    for (int round = 0; round < 2000; round++) {
        std::string body;
        size_t units = random() % 40;
        for (size_t i = 0; i < units; i++) {
            uint16_t unit = interesting[random() % std::size(interesting)];
            body += static_cast<char>(unit & 0xFF);
            body += static_cast<char>(unit >> 8);
        }
        if (random() % 2)
            body += 'x';
        Utf16Decoder decoder = start_utf16_decoder(ByteOrderMark::UTF16LE);
        size_t at = 0;
        while (at < body.size()) {
            // Pieces of 1 to 7 bytes, so odd sizes cut units in two.
            size_t size = std::min<size_t>(1 + random() % 7, body.size() - at);
            size_t room = utf16_decoded_size_max(size);
            // The extra byte lies just past the promised room; the returned size alone would not
            // reveal a write there.
            std::vector<char> out(room + 1, GUARD);
            size_t used = decode_utf16(&decoder, body.data() + at, size, out.data());
            ASSERT_LE(used, room);
            ASSERT_EQ(out[room], GUARD);
            at += size;
        }
        char tail[UTF16_FINISH_SIZE_MAX + 1];
        tail[UTF16_FINISH_SIZE_MAX] = GUARD;
        ASSERT_LE(finish_utf16(&decoder, tail), UTF16_FINISH_SIZE_MAX);
        ASSERT_EQ(tail[UTF16_FINISH_SIZE_MAX], GUARD);
    }
}

// Only a whole unit U+001A ends the data: 1A 00 across two units (U+1A41
// U+4E00 in UTF-16LE) does not, nor does a 1A byte in a unit.
TEST(Utf16Decoding, EndOfDataOnlyAtAWholeUnit)
{
    // In bytes: 1A 04 41 1A 00 4E 61 00 1A 00 62 00. The 1A 00 at offset 3 straddles two units;
    // the one at offset 8 is a whole unit.
    std::string body = units_le({0x041A, 0x1A41, 0x4E00, 'a', 0x1A, 'b'});
    EXPECT_EQ(utf16_end_of_data(ByteOrderMark::UTF16LE, body.data(), body.size(), 0), 8u);
    // A search that starts on the end mark itself finds it.
    EXPECT_EQ(utf16_end_of_data(ByteOrderMark::UTF16LE, body.data(), body.size(), 8), 8u);
    // With no end mark within the size given, the size comes back, even an odd one.
    EXPECT_EQ(utf16_end_of_data(ByteOrderMark::UTF16LE, body.data(), 8, 0), 8u);
    EXPECT_EQ(utf16_end_of_data(ByteOrderMark::UTF16LE, body.data(), 7, 0), 7u);
    std::string big = units_be({0x1A00, 0x001A});
    EXPECT_EQ(utf16_end_of_data(ByteOrderMark::UTF16BE, big.data(), big.size(), 0), 2u);
}

// The end must outlast the call that met it: neither a later piece nor the finish may add text.
TEST(Utf16Decoding, EndedDecoderIgnoresLaterPieces)
{
    Utf16Decoder decoder = start_utf16_decoder(ByteOrderMark::UTF16LE);
    std::string first = units_le({'a', 0x1A});
    std::string later = units_le({'b', '\n'});
    char out[32];
    EXPECT_EQ(decode_utf16(&decoder, first.data(), first.size(), out), 1u);
    EXPECT_TRUE(decoder.ended);
    EXPECT_EQ(decode_utf16(&decoder, later.data(), later.size(), out), 0u);
    EXPECT_EQ(finish_utf16(&decoder, out), 0u);
}

} // namespace
