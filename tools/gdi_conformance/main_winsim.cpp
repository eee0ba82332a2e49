// The conformance program over winsim: boots the machine and runs the cases in a user process.
#include "conformance.h"

#include "kernel/winsim_kernel.h"
#include "user/user_mode.h"

int main() {
    winsim::Boot();
    winsim::user::Process* process = winsim::user::CreateProcess("gdi_conformance");
    int cases = 0;
    winsim::user::Run(process, [&] { cases = RunConformance(stdout); });
    winsim::user::Exit(process);
    winsim::Shutdown();
    return cases > 0 ? 0 : 1;
}
