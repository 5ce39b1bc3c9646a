// UTF-8 and UTF-16 text, for a system whose calls take UTF-16 (Windows)
// while the program works in UTF-8. Pure text work, the same on every
// system, so that it is tested where the tests run.
#pragma once

#include <cstdint>

// The UTF-16 units of `text`, ending in a 0 unit, in heap storage; nullptr
// when there is none. A byte that starts no valid sequence becomes U+FFFD;
// the three bytes of a lone surrogate (from utf16_units_to_utf8) give it
// back, so that every name survives the round trip.
uint16_t* utf8_to_utf16_units(const char* text);

// `text`, ending in a 0 unit, as UTF-8, in heap storage; nullptr when there
// is none. An unpaired surrogate is kept as its own three bytes (WTF-8).
char* utf16_units_to_utf8(const uint16_t* text);
