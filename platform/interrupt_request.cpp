/*
 * Turns SIGINT, SIGTERM and SIGHUP into a polled request. CatchInterrupts installs Record, which
 * stores the first signal's number in an atomic that InterruptSignal reads. EndAsInterrupted later
 * restores that signal's default action, unblocks it and raises it again, so the process ends as
 * the signal would have ended it.
 */
#include "platform/interrupt_request.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace platform {

namespace {

std::atomic<int> interruptSignal{0};

void Record(int signalNumber) {
  // Exchanging only against 0 keeps the first signal; later ones leave it unchanged.
  int none = 0;
  (void)interruptSignal.compare_exchange_strong(none, signalNumber);
}

}  // namespace

void HandleInterrupts(void (*handler)(int), bool restartCalls) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = restartCalls ? SA_RESTART : 0;
  sigemptyset(&action.sa_mask);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;
    }
    (void)sigaction(signalNumber, &action, nullptr);
  }
}

void CatchInterrupts() { HandleInterrupts(Record, true); }

int InterruptSignal() { return interruptSignal.load(); }

void EndAsInterrupted(int signalNumber) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  (void)sigaction(signalNumber, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signalNumber);
  (void)sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  (void)raise(signalNumber);
  _exit(128 + signalNumber);  // only when the signal did not end the process
}

}  // namespace platform
