// Writing a new report over its old file, swapped aside: where names can
// be swapped in one step (Linux). The DOS program, which cannot, links
// report_swap_none.cpp instead and keeps its segment for the rest.
#pragma once

#include "report_files.h"

// The report's own file goes aside under this run's temporary name and a
// new empty one takes its place, so that the new report is written over
// the old one's cached pages and blocks; false, nothing changed, where
// that cannot be.
bool start_over_old(ReportFiles* reports, int i);
// Cuts off what is left of the old bytes past the new ones; false when a
// cut fails.
bool cut_off_old_bytes(const ReportFiles& reports);
