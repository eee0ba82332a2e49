// j62sim: the simulated machine from the command line.
//   j62sim demo [--real]   boots the machine, installs the package, plugs in the J62, shows what
//                          the driver found and its debug log, and unplugs the J62 again;
//                          --real runs the machine clock on the wall clock instead of virtual time.
//   j62sim gallery [file]  draws every control of the panel's toolkit in its states, on the panel
//                          picture, and saves it as a PNG (default gallery.png).
//   j62sim wave [--device QVD_WaveN] [--play in.wav] [--record out.wav] [--seconds S]
//                          plays a 16-bit PCM WAV file to a wave device through a Windows audio
//                          client and records the device's looped-back inputs into a WAV file.
//   j62sim asio [--ms N] [--rate R] [--buffer N] [--real]
//                          an ASIO host process streams through J62Asio for N ms of machine time
//                          (2000 by default) and prints what it saw.
//   j62sim panel --live [--seconds S] [--png FILE] [--hold S]
//                          the panel of a machine in real time in an X11 window, 1:1, the mouse
//                          and keys forwarded to it, an ASIO host streaming a tone; at the end
//                          FILE holds the bench's PNG of the last picture, held S seconds on the
//                          display.
//   j62sim panel [--png PREFIX] [--default] [--unplugged]
//                          starts the control panel J62Pan as a user process, connects the J62,
//                          opens its window from the tray icon, moves a fader, unplugs the J62;
//                          prints each step and writes PREFIX_connected.png, PREFIX_unplugged.png;
//                          --disconnected: no J62, a second start brings the window forward,
//                          PREFIX_disconnected.png.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demo_asio.h"
#include "demo_panel.h"
#include "demo_control.h"
#include "demo_streaming.h"
#include "demo_wave.h"
#include "machine.h"
#include "user_process.h"
#if defined(J62SIM_GALLERY)
#include "toolkit_gallery.h"
#endif
#if defined(J62SIM_LIVE)
#include "live_view.h"
#endif

#define J62_KERNEL_MODE 1 // the settings record as the kernel driver stores it
#include "j62_settings.h"

namespace {

const char* StateName(winsim::pnp::DeviceState s) {
    switch (s) {
    case winsim::pnp::DeviceState::Initialized: return "no driver";
    case winsim::pnp::DeviceState::Started: return "started";
    case winsim::pnp::DeviceState::StartFailed: return "failed to start";
    case winsim::pnp::DeviceState::Stopped: return "stopped";
    case winsim::pnp::DeviceState::SurpriseRemoved: return "surprise-removed";
    case winsim::pnp::DeviceState::Removed: return "removed";
    }
    return "?";
}

std::string U8(const std::wstring& s) { return winsim::Utf8FromWide(s); }

int Demo(bool realTime) {
    printf("j62sim demo: booting the simulated machine (%s)\n", realTime ? "real time" : "virtual time");
    j62sim::MachineOptions options;
    options.Time = realTime ? winsim::TimeMode::Real : winsim::TimeMode::Virtual;
    j62sim::Machine machine(options);
    machine.InstallPackage();
    printf("package installed: J62DRV for %s\n", U8(J62_USB_HARDWARE_ID).c_str());
    hwmodel::J62Model& j62 = machine.PlugJ62();
    machine.Advance(100);

    winsim::pnp::DeviceInfo info;
    winsim::pnp::FindDevice(machine.J62Pdo(), &info);
    printf("\nJ62 plugged in: %s\n", U8(info.InstancePath).c_str());
    printf("  driver: %s, %s", info.Service.empty() ? "(none)" : U8(info.Service).c_str(), StateName(info.State));
    if (info.State != winsim::pnp::DeviceState::Started) printf(" (status 0x%08X)", (unsigned)info.Problem);
    printf("\n  device: configuration %u, streaming interfaces 1/2 at alternate settings %u/%u, %u Hz\n", j62.Configuration(),
           j62.AlternateSetting(1), j62.AlternateSetting(2), j62.SampleRate(0x01));
    printf("  channels in the descriptors: %u playback, %u capture (%u playback at 48000 Hz)\n", j62.Config().outChannels,
           j62.Config().inChannels, j62.Config().outChannelsAt48k);
    for (auto& i : winsim::pnp::InterfacesOf(machine.J62Pdo()))
        printf("  device interface %s: %s\n", U8(i.SymbolicLink).c_str(), i.Enabled ? "enabled" : "disabled");
    for (PDEVICE_OBJECT child : winsim::pnp::Children(machine.J62Pdo())) {
        winsim::pnp::DeviceInfo c;
        winsim::pnp::FindDevice(child, &c);
        printf("  child device %s: %s\n", U8(c.InstancePath).c_str(), StateName(c.State));
    }
    winsim::registry::Value mixer;
    if (machine.ReadDriverValue(L"Mixer", &mixer) && mixer.Data.size() == sizeof(CTL_MIXER_SETTINGS)) {
        CTL_MIXER_SETTINGS s;
        memcpy(&s, mixer.Data.data(), sizeof(s));
        printf("  settings (\"Mixer\" in %s):\n    sample rate %u Hz, buffer size %u samples, IRP number %u, meters %s\n",
               U8(machine.J62DriverKey()).c_str(), s.SampleRate, s.BufferSize, s.IrpNumber, s.MetersEnabled ? "on" : "off");
    } else {
        printf("  settings: no \"Mixer\" value in the driver key\n");
    }

    printf("\ndriver debug log:\n");
    for (auto& line : machine.DebugLog()) printf("  %s\n", line.c_str());

    winsim::ClearDebugLog();
    printf("\nunplugging the J62\n");
    machine.UnplugJ62();
    for (auto& line : machine.DebugLog()) printf("  %s\n", line.c_str());
    for (auto& line : winsim::pnp::History())
        if (line.find("SURPRISE") != std::string::npos || line.find("REMOVE_DEVICE") != std::string::npos)
            printf("  pnp: %s\n", line.c_str());
    printf("done: %llu frames (%llu ms of machine time)\n", (unsigned long long)winsim::CurrentFrame(),
           (unsigned long long)(winsim::NowNs() / 1000000));
    return 0;
}

void Usage() {
    fprintf(stderr, "usage: j62sim demo [--real]\n"
                    "       j62sim wave [--device QVD_WaveN] [--play in.wav] [--record out.wav] [--seconds S]\n"
                    "       j62sim asio [--ms N] [--rate R] [--buffer N] [--real]\n"
                    "       j62sim panel [--png PREFIX] [--default] [--unplugged | --disconnected]\n"
                    "       j62sim panel --live [--seconds S] [--png FILE] [--hold S]\n"
                    "       j62sim gallery [file.png]\n");
}

#if defined(J62SIM_GALLERY)
// The gallery runs as a program of the machine: a process of its own, on its UI thread.
int Gallery(const std::string& path) {
    j62sim::Machine machine;
    j62sim::UserProcess program = j62sim::StartProcess("gallery");
    int result = 1;
    program.Run([&] { result = j62sim::ToolkitGallery(path); });
    program.Exit();
    return result;
}
#endif

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "demo") == 0) {
        bool realTime = argc >= 3 && strcmp(argv[2], "--real") == 0;
        int result = Demo(realTime);
        if (result == 0) result = j62sim::RunStreamingDemo();
        if (result == 0) result = j62sim::RunControlDemo();
        if (result == 0) result = j62sim::RunWaveDemo();
        if (result == 0) {
            j62sim::AsioDemoOptions asio;
            asio.realTime = realTime;
            result = j62sim::RunAsioDemo(asio);
        }
        return result;
    }
    if (argc >= 2 && strcmp(argv[1], "panel") == 0) {
#if defined(J62SIM_LIVE)
        if (argc >= 3 && strcmp(argv[2], "--live") == 0) {
            j62sim::LiveViewOptions live;
            for (int i = 3; i + 1 < argc; i += 2) {
                std::string a = argv[i];
                if (a == "--seconds") live.seconds = atof(argv[i + 1]);
                else if (a == "--png") live.png = argv[i + 1];
                else if (a == "--hold") live.hold = atof(argv[i + 1]);
            }
            return j62sim::RunLiveView(live);
        }
#endif
        j62sim::PanelDemoOptions panel;
        for (int i = 2; i < argc; ++i) {
            std::string a = argv[i];
            if (a == "--png" && i + 1 < argc) panel.pngPrefix = argv[++i];
            else if (a == "--default") panel.factoryDefault = true;
            else if (a == "--unplugged") panel.startUnplugged = true;
            else if (a == "--disconnected") panel.disconnected = true;
        }
        return panel.disconnected ? j62sim::RunDisconnectedPanel(panel) : j62sim::RunPanelDemo(panel);
    }
    if (argc >= 2 && strcmp(argv[1], "asio") == 0) {
        j62sim::AsioDemoOptions asio;
        for (int i = 2; i < argc; i++) {
            std::string a = argv[i];
            if (a == "--real") asio.realTime = true;
            else if (a == "--ms" && i + 1 < argc) asio.milliseconds = strtoull(argv[++i], nullptr, 10);
            else if (a == "--rate" && i + 1 < argc) asio.sampleRate = atof(argv[++i]);
            else if (a == "--buffer" && i + 1 < argc) asio.bufferSize = (unsigned)strtoul(argv[++i], nullptr, 10);
            else {
                Usage();
                return 2;
            }
        }
        return j62sim::RunAsioDemo(asio);
    }
    if (argc >= 2 && strcmp(argv[1], "wave") == 0) {
        std::wstring device = L"QVD_Wave1";
        std::string play, record;
        double seconds = 1.0;
        for (int i = 2; i + 1 < argc; i += 2) {
            if (strcmp(argv[i], "--device") == 0) device = winsim::WideFromUtf8(argv[i + 1]);
            else if (strcmp(argv[i], "--play") == 0) play = argv[i + 1];
            else if (strcmp(argv[i], "--record") == 0) record = argv[i + 1];
            else if (strcmp(argv[i], "--seconds") == 0) seconds = atof(argv[i + 1]);
            else {
                Usage();
                return 2;
            }
        }
        return j62sim::PlayAndRecordWav(device, play, record, seconds);
    }
#if defined(J62SIM_GALLERY)
    if (argc >= 2 && strcmp(argv[1], "gallery") == 0) return Gallery(argc >= 3 ? argv[2] : "gallery.png");
#endif
    Usage();
    return 2;
}
