/*
 * Plays 16-bit samples through a wave device of a machine booted for the run and takes back what
 * the loopback returns. Both entry points boot a Session, open the pins inside its client process
 * and hand the samples to the render client; Stream then advances the machine and pumps the
 * clients in turn. The render pin is opened first, because the capture pin is opened at the rate
 * read back from it. The demo compares the recording with its tone frame by frame, while the WAV
 * command writes it to a file.
 */
#include "demo_wave.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "machine.h"
#include "user_process.h"
#include "wave_client.h"

namespace j62sim {
namespace {

// Member order matters: client is declared last, so it is destroyed before the machine it runs on.
struct Session {
    std::unique_ptr<Machine> machine;
    UserProcess client;
};

// A machine with the whole package, the J62's outputs looped back to its inputs.
Session Boot(uint32_t delayFrames)
{
    Session s;
    s.machine = std::make_unique<Machine>();
    s.machine->InstallPackage();
    s.machine->InstallAudioAdapter();
    hwmodel::J62Config config;
    // One loopback per channel, output i to input i, for the first four channels.
    for (uint32_t i = 0; i < 4; i++) config.inputs.push_back(hwmodel::InputSource::Loopback(i, delayFrames));
    s.machine->PlugJ62(config);
    s.client = StartProcess("wavclient");
    return s;
}

// Streams until the source has played and the recording holds it, pumping every 10 ms.
void Stream(Session& s, WaveClient& render, WaveClient* capture, size_t frames)
{
    // Capture runs before render, so the recording is already going when the first frame is
    // played.
    s.client.Run([&] {
        if (capture) capture->Run();
        render.Run();
    });
    // The extra fifth of a second lets the tail come back through the loopback: one second at
    // 48000 Hz waits for 48000 + 9600 = 57600 frames. The loop therefore counts on FramesDone
    // rising past the end of the source.
    uint64_t until = render.FramesDone() + frames + render.Format().Rate / 5;
    while (render.FramesDone() < until) {
        s.machine->Advance(10);
        s.client.Run([&] {
            render.Pump();
            if (capture) capture->Pump();
        });
    }
}

} // namespace

// Returns 0 when every frame of the tone came back unchanged; one differing or missing frame gives
// 1.
int RunWaveDemo()
{
    printf("\nWindows audio: a client plays a 1 kHz tone through QVD_Wave1 and records it back\n");
    Session s = Boot(64);
    WaveClient render, capture;
    NTSTATUS status = STATUS_SUCCESS;
    s.client.Run([&] {
        // Rate 0 names no rate; the one in use is read from render.Format() after the open, and
        // capture has to match it.
        status = render.Open(L"QVD_Wave1", false, {2, 0, 16});
        if (NT_SUCCESS(status)) status = capture.Open(L"QVD_Wave1", true, {2, render.Format().Rate, 16});
    });
    if (!NT_SUCCESS(status)) {
        printf("  opening the pins failed: 0x%08X\n", (unsigned)status);
        return 1;
    }
    uint32_t rate = render.Format().Rate;
    size_t frames = rate; // one second
    std::vector<int16_t> tone(frames * 2);
    for (size_t f = 0; f < frames; f++)
        tone[2 * f] = tone[2 * f + 1] = (int16_t)std::lround(8000 * std::sin(2 * M_PI * 1000.0 * f / rate));
    // The sine is 0 at frame 0, which the search below would take for leading silence and so find
    // the start one frame late.
    tone[0] = tone[1] = 1; // a marker: the tone starts with a non-zero frame
    s.client.Run([&] { render.SetSource(tone); });
    Stream(s, render, &capture, frames);
    s.client.Run([&] {
        render.Close();
        capture.Close();
    });
    const std::vector<int16_t>& rec = capture.Recorded();
    // Counts the silent frames by the left channel. If nothing came back, start ends at the
    // recording's length, the comparison has no frames and exact stays 0.
    size_t start = 0;
    while (start * 2 < rec.size() && rec[start * 2] == 0) start++;
    size_t exact = 0;
    for (size_t f = 0; f < frames && (start + f) * 2 + 1 < rec.size(); f++)
        if (rec[(start + f) * 2] == tone[2 * f] && rec[(start + f) * 2 + 1] == tone[2 * f + 1]) exact++;
    printf("  %u Hz, 2 channels, 16 bits: %llu frames played, %llu frames recorded\n", rate,
           (unsigned long long)render.FramesDone(), (unsigned long long)capture.FramesDone());
    printf("  the tone comes back after %zu frames (%.1f ms), %zu of %zu frames bit-exact\n", start,
           1000.0 * start / rate, exact, frames);
    return exact == frames ? 0 : 1;
}

int PlayAndRecordWav(const std::wstring& device, const std::string& playPath, const std::string& recordPath,
                     double seconds)
{
    Session s = Boot(0);
    WaveFormat format{2, 0, 16};
    std::vector<int16_t> samples;
    if (!playPath.empty() && !ReadWav(playPath, &format, &samples)) {
        fprintf(stderr, "j62sim: %s is not a 16-bit PCM WAV file\n", playPath.c_str());
        return 1;
    }
    WaveClient render, capture;
    NTSTATUS status = STATUS_SUCCESS;
    s.client.Run([&] {
        status = render.Open(device, false, format);
        if (NT_SUCCESS(status) && !recordPath.empty())
            status = capture.Open(device, true, {2, render.Format().Rate, 16});
    });
    if (!NT_SUCCESS(status)) {
        fprintf(stderr,
                "j62sim: %s refused to play %u channel%s of %u-bit samples at %u Hz (status 0x%08X)\n",
                winsim::Utf8FromWide(device).c_str(), format.Channels, format.Channels == 1 ? "" : "s",
                format.Bits, format.Rate, (unsigned)status);
        return 1;
    }
    // An empty sample list, from no file or a file without samples, means silence: 0.5 seconds at
    // 48000 Hz is 24000 frames. Otherwise samples are divided by channels, so 96000 stereo samples
    // are 48000 frames.
    size_t frames = samples.empty() ? (size_t)(seconds * render.Format().Rate) : samples.size() / format.Channels;
    s.client.Run([&] { render.SetSource(samples); });
    Stream(s, render, recordPath.empty() ? nullptr : &capture, frames);
    s.client.Run([&] {
        render.Close();
        capture.Close();
    });
    printf("j62sim: played %zu frames to %s at %u Hz\n", frames, winsim::Utf8FromWide(device).c_str(),
           render.Format().Rate);
    if (!recordPath.empty()) {
        if (!WriteWav(recordPath, capture.Format(), capture.Recorded())) {
            fprintf(stderr, "j62sim: cannot write %s\n", recordPath.c_str());
            return 1;
        }
        // The capture pin was opened with two channels whatever the played file has, hence the
        // division by 2.
        printf("j62sim: recorded %zu frames into %s\n", capture.Recorded().size() / 2, recordPath.c_str());
    }
    return 0;
}

} // namespace j62sim
