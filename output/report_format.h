// The forms a program's report can take (--format): text for reading,
// tab-separated tables or JSON for other programs.
#pragma once

enum class report_format { text, tsv, json };

// "text", "tsv" or "json" into `format`; false for anything else.
bool parse_report_format(const char* text, report_format& format);
