// The Windows audio client on the simulated machine: the demo's tone through QVD_Wave1 recorded
// back through the device's loopback, and j62sim's command that plays a WAV file to a wave device
// and records one.
#pragma once

#include <string>

namespace j62sim {

int RunWaveDemo();

// Plays playPath (empty: silence for seconds) through the render pin of device and, when
// recordPath is given, records the device's capture pin of the same wave device (QVD_Wave1 or
// QVD_Wave2) into it, the inputs looped back from the outputs. 0 on success.
int PlayAndRecordWav(const std::wstring& device, const std::string& playPath, const std::string& recordPath,
                     double seconds);

} // namespace j62sim
