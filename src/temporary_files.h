// The files a run made and must not leave behind if it is stopped: the
// stop handlers of the platform remove whatever this list holds.
#pragma once

// The DOS build, whose data shares one 64 KB segment with its code and
// whose few handles bound its scratch files anyway, sets its own length.
#ifndef PAIRSIFT_MAX_TEMPORARY_FILES
#define PAIRSIFT_MAX_TEMPORARY_FILES 16384
#endif
constexpr int MAX_TEMPORARY_FILES = PAIRSIFT_MAX_TEMPORARY_FILES;

// Lists `path`, which must stay valid until it is forgotten, and sets up
// the stop handlers on first use. False when the list is full or the
// handlers cannot be set up.
bool add_temporary_file(const char* path);
void forget_temporary_file(const char* path);
