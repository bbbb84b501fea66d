// How a run ends when SIGINT, SIGTERM or SIGHUP arrives: the temporary file
// of the file in progress is deleted (nothing is renamed), one line names the
// signal and the file, and the program exits at once with 128 plus the
// signal number, without the status report. Files already finished stay
// finished. A second signal during that clean-up ends the program
// immediately. A signal that was ignored when the program started (nohup)
// stays ignored.
//
// Threading: the handler may run in any thread; the current file is an
// atomic pointer, and the registry of temporary files is made for it
// (files/interrupt.h).
#pragma once

#include "files/interrupt.h"

// The program's one registry of temporary files, which the handler and an
// internal-error stop delete.
trsf_temp_registry& cli_temp_registry();

// Installs the handlers; called once, before the first file.
void cli_catch_interrupts();

// Names the file in progress for the interruption line (null: none). The
// name must stay valid while it is current.
void cli_set_current_file(const char* name);
