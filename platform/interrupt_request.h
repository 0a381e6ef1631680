// Interruption as a request: SIGINT, SIGTERM and SIGHUP set a flag that a long-running tool polls,
// so that it can stop and close its output cleanly, then end as the signal would have ended it
// (the shell then sees 130 for SIGINT, 143 for SIGTERM). Any thread may call.
#pragma once

namespace platform {

// Routes the three signals to `handler` (with SA_RESTART when `restartCalls`), except those the
// process was told to ignore, which stay ignored.
void HandleInterrupts(void (*handler)(int), bool restartCalls);
// From now on the three signals only record themselves. A signal the process was told to ignore
// stays ignored.
void CatchInterrupts();
// The signal that came since CatchInterrupts (the first of them), or 0 while none did.
[[nodiscard]] int InterruptSignal();
// Ends the process as `signalNumber` ends it by default.
[[noreturn]] void EndAsInterrupted(int signalNumber);

}  // namespace platform
