// The machine's debug log: what the drivers print with DbgPrint/DbgPrintEx, one entry per line.
#include "kernel/internal.h"

#include <cstdio>
#include <cstdlib>

namespace winsim::detail {
namespace {
// Guards g_log. AppendDebugLog holds it for the whole text, so the lines of one print stay
// together when several threads print at once.
std::mutex g_logMutex;
std::vector<std::string> g_log;

bool EchoEnabled() {
    // The variable is read at the first call and the answer kept, so a later change to the
    // environment has no effect.
    static const bool echo = [] {
        const char* v = getenv("WINSIM_ECHO_DBG");
        return v && v[0] == '1';
    }();
    return echo;
}
} // namespace

void AppendDebugLog(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    // "a\nb\n" gives the entries "a" and "b": after the last newline start equals the size and the
    // loop ends. "a\n\nb" keeps the empty middle line, and an empty text adds nothing. Text
    // without a final newline is still a complete entry; the next call does not continue it.
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (EchoEnabled()) fprintf(stderr, "[dbg] %s\n", line.c_str());
        g_log.push_back(std::move(line));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
}

void ResetDebugLog() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.clear();
}

} // namespace winsim::detail

namespace winsim {

std::vector<std::string> DebugLog() {
    std::lock_guard<std::mutex> lock(detail::g_logMutex);
    // The copy is made while the lock is held, so the caller can walk it while drivers go on
    // printing.
    return detail::g_log;
}

void ClearDebugLog() { detail::ResetDebugLog(); }

} // namespace winsim

extern "C" {

ULONG NTAPI vDbgPrintEx(ULONG componentId, ULONG level, PCCH format, va_list args) {
    // DISPATCH_LEVEL itself is allowed, so DPCs and frame handlers can print. componentId and
    // level filter nothing.
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        winsim::VerifierFail("IRQL too high", "DbgPrintEx", "called at IRQL %u", KeGetCurrentIrql());
    winsim::detail::AppendDebugLog(winsim::detail::FormatNarrow(format, args));
    return STATUS_SUCCESS;
}

ULONG __cdecl DbgPrintEx(ULONG componentId, ULONG level, PCSTR format, ...) {
    va_list args;
    va_start(args, format);
    ULONG r = vDbgPrintEx(componentId, level, format, args);
    va_end(args);
    return r;
}

ULONG __cdecl DbgPrint(PCSTR format, ...) {
    va_list args;
    va_start(args, format);
    ULONG r = vDbgPrintEx(DPFLTR_DEFAULT_ID, 0, format, args);
    va_end(args);
    return r;
}

} // extern "C"
