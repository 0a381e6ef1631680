// What the launcher tells on standard error: one line, "launcher: " and the text in UTF-8, for
// every failure that ends it at start-up (the exit status then becomes 1) and for the few it goes
// on from. Never give it a password. UI thread only.
#pragma once

// 1 once a start-up failure was told: the launcher's exit status is then 1.
extern int startFailed;

// Tells a failure that keeps the launcher from starting and sets startFailed. printf-style; the
// pieces may be Shift-JIS (paths, names).
void ReportStartFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Tells a failure the launcher goes on from.
void ReportNotice(const char* format, ...) __attribute__((format(printf, 1, 2)));
