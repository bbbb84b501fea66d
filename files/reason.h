// The file layer's messages for a failed system call: the sentence that
// names the step, then ": " and the system's reason ("Can't open the input
// file: No such file or directory"). The reason is part of the message
// itself, so that whoever receives the message gets it too.
//
// Threading: any thread.
#pragma once

#include <string>

#include "engine/trsf.h"

// `sentence`, then ": " and the text of `error` (an errno value); the
// sentence alone when `error` is 0.
std::string trsf_with_reason(const char* sentence, int error);

// Throws trsf_with_reason(sentence, error) through the error trap.
[[noreturn]] void trsf_throw_reason(const char* sentence, int error);

// Prints trsf_with_reason(sentence, error) as a warning.
void trsf_warn_reason(const trsf_ui& ui, const char* sentence, int error);
