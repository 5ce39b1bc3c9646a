// The run sequence: command line, reports, loading, the report pass,
// console messages and the exit status.
#pragma once

constexpr int STATUS_OK = 0;
constexpr int STATUS_WRITE_FAILED = 246;
constexpr int STATUS_FILE2_FAILED = 247;
constexpr int STATUS_FILE1_FAILED = 248;
constexpr int STATUS_COMMON_FAILED = 250;
constexpr int STATUS_UNIQUE2_FAILED = 251;
constexpr int STATUS_UNIQUE1_FAILED = 252;
constexpr int STATUS_USAGE = 255;

// Runs pairsift on the argument vector and returns the exit status.
int run_pairsift(int argc, char** argv);
