// The program's fixed texts: banner, credits and help.
#pragma once

extern const char* const cli_banner_text;
extern const char* const cli_credits_text;
extern const char* const cli_synopsis_text;
extern const char* const cli_short_options_text;
extern const char* const cli_extended_options_text;
extern const char* const cli_examples_text;
extern const char* const cli_hint_text;
