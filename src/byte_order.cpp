/*
 * Recognises byte-order marks and turns UTF-16 into UTF-8 one code unit at a time. decode_utf16
 * pairs bytes into units, writes plain ASCII directly and hands the rest to take_unit, which
 * applies the surrogate, CR LF and end-of-data rules. What spans two pieces is kept in the
 * Utf16Decoder, so a decoder is started once, fed the pieces in file order and then finished. The
 * decoder does not look for a mark, so callers skip it first. decode_utf16_block does the whole
 * sequence for input held in one block.
 */
#include "byte_order.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char UTF16LE_MARK[] = "\xFF\xFE";
constexpr char UTF16BE_MARK[] = "\xFE\xFF";
constexpr size_t UTF16_MARK_SIZE = 2;

constexpr uint32_t LINE_FEED = 0x0A;
constexpr uint32_t CARRIAGE_RETURN = 0x0D;
constexpr uint32_t END_OF_DATA = 0x1A; // Ctrl-Z
constexpr uint32_t REPLACEMENT_CHARACTER = 0xFFFD;
constexpr uint32_t HIGH_SURROGATE_FIRST = 0xD800;
constexpr uint32_t LOW_SURROGATE_FIRST = 0xDC00;
constexpr uint32_t SURROGATE_END = 0xE000;

bool starts_with(const char* bytes, size_t size, const char* prefix, size_t prefix_size)
{
    return size >= prefix_size && std::memcmp(bytes, prefix, prefix_size) == 0;
}

// True when `bytes` are the first `size` bytes of `mark` and fewer than all.
bool is_short_prefix(const char* bytes, size_t size, const char* mark, size_t mark_size)
{
    // With size 0 this is true, so an empty start still asks for more bytes.
    return size < mark_size && std::memcmp(bytes, mark, size) == 0;
}

bool is_high_surrogate(uint32_t unit)
{
    return unit >= HIGH_SURROGATE_FIRST && unit < LOW_SURROGATE_FIRST;
}

bool is_low_surrogate(uint32_t unit)
{
    return unit >= LOW_SURROGATE_FIRST && unit < SURROGATE_END;
}

// Any code point below 0x110000, surrogates included (their 3-byte form).
char* put_utf8(char* out, uint32_t code)
{
    // The lead byte tells the length and each later byte carries 6 bits: U+20AC becomes E2 82 AC.
    if (code < 0x80) {
        *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code >> 6));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (code >> 12));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (code >> 18));
        *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// One code unit through the surrogate, CR LF and end-of-data rules. A unit
// writes at most 3 bytes of its own plus 3 for a surrogate left waiting.
char* take_unit(Utf16Decoder* decoder, uint32_t unit, char* out)
{
    // A high surrogate and a CR never wait together, because both are settled before either is set
    // below. The early return for a pair therefore leaves no CR behind.
    if (decoder->high_surrogate != 0) {
        uint32_t high = decoder->high_surrogate;
        decoder->high_surrogate = 0;
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (is_low_surrogate(unit))
            return put_utf8(out, 0x10000 + ((high - HIGH_SURROGATE_FIRST) << 10) + (unit - LOW_SURROGATE_FIRST));
        out = put_utf8(out, high);
    }
    // The CR is held back until the next unit shows whether it belongs to a CR LF. CR CR LF comes
    // out as CR LF: the second CR releases the first and then merges with the LF.
    if (decoder->cr_pending) {
        decoder->cr_pending = false;
        if (unit == LINE_FEED) {
            *out++ = '\n';
            return out;
        }
        *out++ = '\r';
    }
    // Anything waiting has been written by now, so ending here loses nothing before the mark.
    if (unit == END_OF_DATA)
        decoder->ended = true;
    else if (unit == CARRIAGE_RETURN)
        decoder->cr_pending = true;
    else if (is_high_surrogate(unit))
        decoder->high_surrogate = static_cast<uint16_t>(unit);
    else
        out = put_utf8(out, unit);
    return out;
}

uint32_t unit_of(bool big_endian, unsigned char first, unsigned char second)
{
    // The bytes 00 41 are 0x0041 in big-endian order and 0x4100 in little-endian.
    return big_endian ? (uint32_t(first) << 8 | second) : (uint32_t(second) << 8 | first);
}

} // namespace

ByteOrderMark find_byte_order_mark(const char* bytes, size_t size)
{
    // The three marks differ in their first byte, so the order of these tests does not matter.
    if (starts_with(bytes, size, UTF8_MARK, UTF8_MARK_SIZE))
        return ByteOrderMark::UTF8;
    if (starts_with(bytes, size, UTF16LE_MARK, UTF16_MARK_SIZE))
        return ByteOrderMark::UTF16LE;
    if (starts_with(bytes, size, UTF16BE_MARK, UTF16_MARK_SIZE))
        return ByteOrderMark::UTF16BE;
    return ByteOrderMark::NONE;
}

bool byte_order_mark_needs_more(const char* bytes, size_t size)
{
    return is_short_prefix(bytes, size, UTF8_MARK, UTF8_MARK_SIZE)
        || is_short_prefix(bytes, size, UTF16LE_MARK, UTF16_MARK_SIZE)
        || is_short_prefix(bytes, size, UTF16BE_MARK, UTF16_MARK_SIZE);
}

size_t byte_order_mark_size(ByteOrderMark mark)
{
    switch (mark) {
    case ByteOrderMark::UTF8:
        return UTF8_MARK_SIZE;
    case ByteOrderMark::UTF16LE:
    case ByteOrderMark::UTF16BE:
        return UTF16_MARK_SIZE;
    case ByteOrderMark::NONE:
        break;
    }
    return 0;
}

bool is_utf16(ByteOrderMark mark)
{
    return mark == ByteOrderMark::UTF16LE || mark == ByteOrderMark::UTF16BE;
}

Utf16Decoder start_utf16_decoder(ByteOrderMark mark)
{
    // Zeroed fields mean nothing is waiting and the data has not ended. Any mark other than
    // UTF16BE decodes as little-endian.
    Utf16Decoder decoder = {};
    decoder.big_endian = mark == ByteOrderMark::UTF16BE;
    return decoder;
}

size_t utf16_decoded_size_max(size_t size)
{
    // Up to 3 bytes a unit, counting one unit begun in the previous piece,
    // and 3 for a surrogate left waiting by it.
    size_t units = size / 2 + 1;
    // Checked before multiplying, so that units * 3 + 3 cannot wrap. A piece of 5 bytes counts as
    // 3 units and needs 12 bytes.
    if (units > (SIZE_MAX - 3) / 3)
        return SIZE_MAX;
    return units * 3 + 3;
}

size_t decode_utf16(Utf16Decoder* decoder, const char* in, size_t size, char* out)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(in);
    char* start = out;
    size_t i = 0;
    // Completes a unit split between pieces: after a little-endian piece 41, the piece 00 42 00
    // gives "A" here, and the loop starts at index 1 for "B". An empty piece leaves the odd byte
    // waiting.
    if (decoder->has_odd_byte && size > 0 && !decoder->ended) {
        decoder->has_odd_byte = false;
        out = take_unit(decoder, unit_of(decoder->big_endian, decoder->odd_byte, bytes[0]), out);
        i = 1;
    }
    for (; i + 1 < size && !decoder->ended; i += 2) {
        uint32_t unit = unit_of(decoder->big_endian, bytes[i], bytes[i + 1]);
        // Most text is ASCII with nothing waiting: one byte, no state.
        if (unit < 0x80 && unit != CARRIAGE_RETURN && unit != END_OF_DATA && decoder->high_surrogate == 0
            && !decoder->cr_pending)
            *out++ = static_cast<char>(unit);
        else
            out = take_unit(decoder, unit, out);
    }
    // At most one byte is left over. After the end of data it is dropped, not kept.
    if (i < size && !decoder->ended) {
        decoder->has_odd_byte = true;
        decoder->odd_byte = bytes[i];
    }
    return static_cast<size_t>(out - start);
}

size_t finish_utf16(Utf16Decoder* decoder, char* out)
{
    char* start = out;
    // Also makes a second call write nothing, as the first one sets ended.
    if (decoder->ended)
        return 0;
    // Goes through take_unit so that a waiting surrogate or CR comes out before the U+FFFD. That
    // is the largest case, 3 + 3 bytes, and it leaves nothing for the two steps below.
    if (decoder->has_odd_byte) {
        decoder->has_odd_byte = false;
        out = take_unit(decoder, REPLACEMENT_CHARACTER, out);
    }
    if (decoder->high_surrogate != 0) {
        out = put_utf8(out, decoder->high_surrogate);
        decoder->high_surrogate = 0;
    }
    if (decoder->cr_pending) {
        *out++ = '\r';
        decoder->cr_pending = false;
    }
    decoder->ended = true;
    return static_cast<size_t>(out - start);
}

size_t utf16_end_of_data(ByteOrderMark mark, const char* in, size_t size, size_t from)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(in);
    bool big_endian = mark == ByteOrderMark::UTF16BE;
    // Steps by whole units, so from must be even to stay aligned. In little-endian 41 1A 1A 00 the
    // first unit is 0x1A41, and the result is 2. An odd last byte is not examined and counts as
    // data.
    for (size_t i = from; i + 1 < size; i += 2) {
        if (unit_of(big_endian, bytes[i], bytes[i + 1]) == END_OF_DATA)
            return i;
    }
    return size;
}

// On success the caller owns a malloc block and must free it, even when the text is empty. The
// byte past the text is reserved but not written here.
bool decode_utf16_block(ByteOrderMark mark, const char* in, size_t size, char** out, size_t* out_size)
{
    *out = nullptr;
    *out_size = 0;
    size_t room = utf16_decoded_size_max(size);
    // Also catches the SIZE_MAX that utf16_decoded_size_max returns on overflow, before the
    // additions below could wrap.
    if (room > SIZE_MAX - UTF16_FINISH_SIZE_MAX - 1)
        return false;
    room += UTF16_FINISH_SIZE_MAX + 1;
    char* block = static_cast<char*>(std::malloc(room));
    if (block == nullptr)
        return false;
    Utf16Decoder decoder = start_utf16_decoder(mark);
    size_t used = decode_utf16(&decoder, in, size, block);
    // Appends right behind the decoded text; the room for it was added above.
    used += finish_utf16(&decoder, block + used);
    // Mostly ASCII text takes a third of the room; give the rest back.
    char* fitted = static_cast<char*>(std::realloc(block, used + 1));
    *out = fitted != nullptr ? fitted : block;
    *out_size = used;
    return true;
}
