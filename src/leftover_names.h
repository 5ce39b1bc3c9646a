// What killed runs left under a report's temporary names, told apart from
// the files of runs still alive by the process id each name carries.
// Linked where several runs may share a directory; the DOS program, one
// run at a time under names without an id, has its own.
#pragma once

// Removes the temporary names beside `report` whose runs have ended, and
// `own`, this run's temporary name for it, which no live run can hold
// before this run makes it. Never a file of a run still alive.
void remove_leftovers_of_ended_runs(const char* report, const char* own);
