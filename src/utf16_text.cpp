/*
 * Converts zero-terminated text between UTF-8 and UTF-16, each way in one pass over a malloc block
 * sized for the worst case, which the caller frees. The decoder lets surrogate codes through as
 * ordinary three-byte sequences, and the encoder joins only a high unit directly followed by a low
 * one, so an unpaired surrogate survives both ways.
 */
#include "utf16_text.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t REPLACEMENT_CHARACTER = 0xFFFD;
constexpr uint32_t HIGH_SURROGATES = 0xD800;
constexpr uint32_t LOW_SURROGATES = 0xDC00;
constexpr uint32_t SURROGATES_END = 0xE000;
constexpr uint32_t SUPPLEMENTARY = 0x10000;
constexpr uint32_t LARGEST_CODE = 0x10FFFF;

size_t unit_count(const uint16_t* text)
{
    size_t units = 0;
    while (text[units] != 0)
        units++;
    return units;
}

// How many continuation bytes follow a lead byte; 4 for a byte that leads
// no sequence.
size_t continuation_count(uint32_t lead)
{
    return lead < 0x80 ? 0
        : lead >= 0xC2 && lead < 0xE0 ? 1
        : lead >= 0xE0 && lead < 0xF0 ? 2
        : lead >= 0xF0 && lead < 0xF5 ? 3
        : 4;
}

} // namespace

uint16_t* utf8_to_utf16_units(const char* text)
{
    size_t size = std::strlen(text);
    // One unit per byte at most: four bytes give the two units of a pair.
    uint16_t* out = static_cast<uint16_t*>(std::malloc((size + 1) * sizeof(uint16_t)));
    if (out == nullptr)
        return nullptr;
    static const uint32_t SMALLEST[] = {0, 0x80, 0x800, SUPPLEMENTARY};
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    size_t used = 0;
    size_t i = 0;
    while (i < size) {
        uint32_t lead = in[i];
        size_t extra = continuation_count(lead);
        // The mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for one, two or three
        // continuation bytes.
        uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        // Keeps the reads below inside the text: with 2 bytes left, a lead that needs 2 more is
        // refused. An `extra` of 4 is refused too, before it could index past SMALLEST.
        bool valid = extra < 4 && extra < size - i;
        for (size_t k = 1; valid && k <= extra; k++) {
            valid = (in[i + k] & 0xC0) == 0x80;
            code = (code << 6) | (in[i + k] & 0x3F);
        }
        // The smallest code of each length rules out overlong forms: E0 80 AF decodes to 0x2F,
        // below 0x800. Only one byte is skipped, so the next is tried as a lead itself.
        if (!valid || code < SMALLEST[extra] || code > LARGEST_CODE) {
            out[used++] = static_cast<uint16_t>(REPLACEMENT_CHARACTER);
            i++;
            continue;
        }
        i += extra + 1;
        if (code >= SUPPLEMENTARY) {
            // For 0x1F600 this leaves 0xF600: the upper bits, 0x3D, give 0xD83D and the low ten,
            // 0x200, give 0xDE00.
            code -= SUPPLEMENTARY;
            out[used++] = static_cast<uint16_t>(HIGH_SURROGATES + (code >> 10));
            out[used++] = static_cast<uint16_t>(LOW_SURROGATES + (code & 0x3FF));
        } else {
            out[used++] = static_cast<uint16_t>(code);
        }
    }
    out[used] = 0;
    return out;
}

char* utf16_units_to_utf8(const uint16_t* text)
{
    size_t units = unit_count(text);
    // Three bytes per unit at most: a pair's two units give four.
    char* out = static_cast<char*>(std::malloc(units * 3 + 1));
    if (out == nullptr)
        return nullptr;
    size_t used = 0;
    for (size_t i = 0; i < units; i++) {
        uint32_t code = text[i];
        // The 0 used past the end is no low surrogate, so a high one in last place stays unpaired.
        uint32_t low = i + 1 < units ? text[i + 1] : 0;
        if (code >= HIGH_SURROGATES && code < LOW_SURROGATES && low >= LOW_SURROGATES && low < SURROGATES_END) {
            code = SUPPLEMENTARY + ((code - HIGH_SURROGATES) << 10) + (low - LOW_SURROGATES);
            i++;
        }
        if (code < 0x80) {
            out[used++] = static_cast<char>(code);
        } else if (code < 0x800) {
            out[used++] = static_cast<char>(0xC0 | (code >> 6));
            out[used++] = static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < SUPPLEMENTARY) {
            // An unpaired surrogate is written here as well: 0xD800 becomes ED A0 80.
            out[used++] = static_cast<char>(0xE0 | (code >> 12));
            out[used++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out[used++] = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out[used++] = static_cast<char>(0xF0 | (code >> 18));
            out[used++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out[used++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out[used++] = static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    out[used] = '\0';
    return out;
}
