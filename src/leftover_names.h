// What killed runs left under a report's temporary names, told apart from
// the files of runs still alive by the run identity each name carries.
// Where runs have none (DOS, one run at a time), a report has one fixed
// temporary name, and what stands under it is a killed run's; the DOS
// program, whose one segment has no room for the rest, links
// platform/dos/dos_no_run_names.cpp instead.
#pragma once

#include <cstddef>

#include "platform.h"

// A run's identity as names carry it, `1234-5678` (`1234` for a start of
// 0), to `out`, which holds RUN_TAG_SIZE_MAX bytes: its length.
size_t write_run_identity(RunIdentity run, char* out);

// Writes a fresh tag of this run, `.1234-5678.0123456789abcdef`, to `out`
// (RUN_TAG_SIZE_MAX bytes): its length, 0 where names carry none (DOS).
// The identity tells an ended run's leftover; the random part, new on
// every call, keeps anyone else from working the name out and planting a
// file under it first.
size_t write_run_tag(char* out);

// The name this run's file number `serial` takes where a file without a
// name must have one for a moment: `.pairsift-1234-5678-7.0123456789abcdef.tmp`,
// fresh on every call, to `out`, which holds RUN_FILE_NAME_SIZE_MAX bytes.
constexpr char RUN_FILE_PREFIX[] = ".pairsift-";
constexpr char RUN_FILE_SUFFIX[] = ".tmp";
constexpr size_t RUN_FILE_NAME_SIZE_MAX = RUN_TAG_SIZE_MAX + 32;
void write_run_file_name(unsigned long serial, char* out);

// create_unnamed_file and exchange_files with a fresh run file name for the
// name they may need, made anew while the one tried is taken.
FileHandle create_run_file(const char* directory, UnnamedUse use);
bool exchange_names(const char* a, const char* b);

// How often a name that turns out to be taken is tried again under a
// fresh one before the step fails.
constexpr int RUN_NAME_TRIES = 8;

// The identity at text[0, size), as written above; false for anything
// else.
bool parse_run_identity(const char* text, size_t size, RunIdentity* run);

// The identity in a run's tag or run file name without the dot before it:
// `1234-5678` alone (as older runs wrote it) or followed by the random
// part, `.` and RANDOM_PART_DIGITS lower-case hex digits.
constexpr size_t RANDOM_PART_DIGITS = 16;
bool parse_tagged_identity(const char* text, size_t size, RunIdentity* run);

// Removes the temporary names beside `report` whose runs have ended. Never
// a file of a run still alive, nor one whose name has no run's identity.
// `own` is this run's temporary name for it (unused where names carry an
// identity; the one name there is on DOS).
void remove_leftovers_of_ended_runs(const char* report, const char* own);
