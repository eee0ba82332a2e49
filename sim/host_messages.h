// The message pump of the bench's host programs: every message waiting in the calling thread's
// queue is dispatched.
#pragma once

namespace j62sim {
void PumpHostMessages();
}
