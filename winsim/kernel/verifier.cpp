// Verifier failures: the bench's bugcheck. Prints the rule, the routine, the details and the
// call stack, then aborts, so the test that caused it fails where it happened.
#include "kernel/internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <execinfo.h>
#include <unistd.h>

// Bugchecks, failed assertions, breakpoints and raised statuses all end in one report on stderr
// and abort(), so none of these routines returns to its caller. The weak declaration leaves the
// sanitizer's stack printer null when no sanitizer runtime is linked; the report then falls back
// to backtrace().
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace winsim {

void VerifierFail(const char* rule, const char* routine, const char* fmt, ...) {
    // vsnprintf cuts longer details to 2047 characters plus the terminator.
    char details[2048];
    va_list args;
    va_start(args, fmt);
    vsnprintf(details, sizeof(details), fmt, args);
    va_end(args);
    fprintf(stderr, "\n*** WINSIM VERIFIER: %s\n*** routine: %s\n*** %s\n", rule, routine ? routine : "?", details);
    if (__sanitizer_print_stack_trace) {
        __sanitizer_print_stack_trace();
    } else {
        void* frames[64];
        int n = backtrace(frames, 64);
        // Writes straight to the descriptor without calling malloc, so the trace does not depend
        // on an intact heap.
        backtrace_symbols_fd(frames, n, STDERR_FILENO);
    }
    fflush(stderr);
    // Ends the process without running exit handlers or static destructors, and keeps the
    // [[noreturn]] promise.
    abort();
}

} // namespace winsim

extern "C" {

VOID NTAPI KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4) {
    winsim::VerifierFail("bugcheck", "KeBugCheckEx", "code 0x%08X (0x%llX, 0x%llX, 0x%llX, 0x%llX)", code,
                         (unsigned long long)p1, (unsigned long long)p2, (unsigned long long)p3,
                         (unsigned long long)p4);
}

VOID NTAPI KeBugCheck(ULONG code) { KeBugCheckEx(code, 0, 0, 0, 0); }

VOID NTAPI RtlAssert(PVOID failedAssertion, PVOID fileName, ULONG line, PSTR message) {
    // A null message drops the separator too: "x > 0 at a.c:12" instead of "x > 0 at a.c:12:
    // text".
    winsim::VerifierFail("assertion failed", "RtlAssert", "%s at %s:%u%s%s", (const char*)failedAssertion,
                         (const char*)fileName, line, message ? ": " : "", message ? message : "");
}

VOID NTAPI DbgBreakPoint(VOID) { winsim::VerifierFail("breakpoint", "DbgBreakPoint", "a driver hit a breakpoint"); }

VOID NTAPI ExRaiseStatus(NTSTATUS status) {
    winsim::VerifierFail("exception not handled", "ExRaiseStatus",
                         "status 0x%08X raised; winsim drivers have no structured exception handling", (unsigned)status);
}

} // extern "C"
