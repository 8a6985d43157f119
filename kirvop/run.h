// One run of kirvop: the fixed sequence of its steps, from the banner to the
// graph, and the one place where messages of failed steps and the exit code
// are decided.
#pragma once

#include "kirvop/settings.h"
#include "records/stamps.h"

namespace kirvo {

// Runs with the arguments argv[1..argc-1] and the clock reading taken once by
// the caller. Writes the banner and progress to io.out and every message to
// io.err. Returns the exit code: 0, 1 after a fatal message, or 2 (below).
//
// "--help" or "/?" anywhere among the arguments prints the banner and the
// usage, "--version" the banner alone; either returns 0 (1 when io.out cannot
// take it) before any option is taken or any file opened. "--check" anywhere
// reports what the run would use and warn about and returns 0 or 2 without
// creating, writing or holding a file; "--strict" anywhere ends the run with
// 2 at any warning, before a stored file or a log is opened (kirvop/check.h).
//
// The increments file is held from before the first log until the graph is
// written. The increments and history files change as one transaction
// (store/stored_state.h): a run that fails before its commit leaves both as
// it found them, so the lines it read are counted again by the next run.
int run_kirvop(int argc, char* const* argv, const dates& datep, const times& timep,
               const streams& io);

}  // namespace kirvo
