// The program entry: parse, set up output, print texts or run the engine.
#pragma once

// Returns the process exit code (0 or 1); usage errors, panics and
// interruptions (signals.h) exit directly.
int cli_main(int argc, char** argv);
