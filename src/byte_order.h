// Byte-order marks and UTF-16 text, as Windows editors and PowerShell write
// them. A mark counts only at the very start of a file; anywhere else its
// bytes are plain data, and a file without one is read byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

enum class ByteOrderMark : uint8_t { NONE, UTF8, UTF16LE, UTF16BE };

// The longest mark: EF BB BF.
constexpr size_t BYTE_ORDER_MARK_MAX = 3;

// The UTF-8 mark, also what reports begin with when an input had a mark.
constexpr char UTF8_MARK[] = "\xEF\xBB\xBF";
constexpr size_t UTF8_MARK_SIZE = sizeof UTF8_MARK - 1;

// The mark that `bytes` begin with, taking them as all the file holds.
ByteOrderMark find_byte_order_mark(const char* bytes, size_t size);

// True while the first bytes of a file read so far could still turn into a
// mark once more arrive (none yet, EF, EF BB, FF, FE): a reader that gets
// its input in pieces reads on before it calls find_byte_order_mark.
bool byte_order_mark_needs_more(const char* bytes, size_t size);

size_t byte_order_mark_size(ByteOrderMark mark);

bool is_utf16(ByteOrderMark mark);

// UTF-16 after its mark, decoded to UTF-8 piece by piece with the text
// conventions applied on the way: U+001A ends the data and CR LF is read
// as LF. A surrogate pair becomes its 4-byte form, an unpaired surrogate
// its own 3-byte form (nothing is lost), and an odd last byte U+FFFD.
// What a piece leaves unfinished waits here for the next one.
struct Utf16Decoder {
    bool big_endian;
    bool has_odd_byte;       // the first byte of a unit split between pieces
    uint8_t odd_byte;
    uint16_t high_surrogate; // waiting for its low half; 0 when none
    bool cr_pending;         // a CR waiting to see whether LF follows
    bool ended;              // U+001A was seen: nothing after it is data
};

Utf16Decoder start_utf16_decoder(ByteOrderMark mark);

// Room decode_utf16 needs in `out` for a piece of `size` bytes, whatever
// the decoder holds from earlier pieces; SIZE_MAX when it would overflow.
size_t utf16_decoded_size_max(size_t size);

// Room finish_utf16 needs.
constexpr size_t UTF16_FINISH_SIZE_MAX = 6;

// Decodes the next piece of the file into `out` and returns the bytes
// written. Once the decoder has ended, input is ignored.
size_t decode_utf16(Utf16Decoder* decoder, const char* in, size_t size, char* out);

// The end of the input: writes what still waits (a surrogate, a CR, U+FFFD
// for an odd last byte) and returns the bytes written.
size_t finish_utf16(Utf16Decoder* decoder, char* out);

// Where the data of UTF-16 after its mark ends: the offset of the first
// U+001A unit at or after `from` (an even offset), or `size` when there is
// none. A 1A byte inside any other unit is no end. For readers that stop
// early, as on a pipe; the decoder finds the same end by itself.
size_t utf16_end_of_data(ByteOrderMark mark, const char* in, size_t size, size_t from);

// A whole UTF-16 file after its mark, decoded into a new heap block that
// has one byte past the text for a terminator. False when there is no
// storage; nothing is held then.
bool decode_utf16_block(ByteOrderMark mark, const char* in, size_t size, char** out, size_t* out_size);
