// j62sim: the simulated machine from the command line. Every command checks its arguments
// before it boots the machine (kUsage below lists commands, options and exit codes):
//   demo     the package's story on the machine
//   wave     a WAV file through a wave device and its loopback
//   asio     an ASIO host streaming through J62Asio
//   panel    the control panel J62Pan as a user process; --live in an X11 window
//   gallery  the panel's toolkit in its states, as a PNG
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demo_asio.h"
#include "demo_panel.h"
#include "demo_control.h"
#include "demo_streaming.h"
#include "demo_wave.h"
#include "machine.h"
#include "user_process.h"
#include "wave_client.h"
#if defined(J62SIM_GALLERY)
#include "toolkit_gallery.h"
#endif
#if defined(J62SIM_LIVE)
#include "live_view.h"
#endif

// Has to stand before the include to act on it. Demo compares the stored value's size with this
// layout of the record before copying it.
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
    // Reached by a value outside the cases above.
    return "?";
}

// Returns a temporary: the c_str() taken from it in the printf calls below is valid until that
// call ends, so it must not be kept in a pointer.
std::string U8(const std::wstring& s) { return winsim::Utf8FromWide(s); }

// Tells the plug-in, the settings and the unplugging from what the machine reports. It returns 0
// whatever it finds: a driver that did not start shows up in the printed state and status, and
// RunDemo goes on to the streaming part.
int Demo(bool realTime) {
    printf("j62sim demo: booting the simulated machine (%s)\n", realTime ? "real time" : "virtual time");
    j62sim::MachineOptions options;
    options.Time = realTime ? winsim::TimeMode::Real : winsim::TimeMode::Virtual;
    j62sim::Machine machine(options);
    machine.InstallPackage();
    printf("package installed: J62DRV for %s\n", U8(J62_USB_HARDWARE_ID).c_str());
    hwmodel::J62Model& j62 = machine.PlugJ62();
    // Gives the machine 100 ms to bring the device up before its state is read.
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
    // The value is copied over a struct, so its size must match exactly; a record of another
    // length is reported like a missing one.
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

    // Empties the log already printed, so that the driver lines after the unplugging belong to the
    // removal alone.
    winsim::ClearDebugLog();
    printf("\nunplugging the J62\n");
    machine.UnplugJ62();
    // The PnP manager's removal requests come first; the driver's unload follows them.
    for (auto& line : winsim::pnp::History())
        if (line.find("SURPRISE") != std::string::npos || line.find("REMOVE_DEVICE") != std::string::npos)
            printf("  pnp: %s\n", line.c_str());
    for (auto& line : machine.DebugLog())
        printf("  driver: %s\n", line.c_str());
    printf("done: %llu frames (%llu ms of machine time)\n", (unsigned long long)winsim::CurrentFrame(),
           (unsigned long long)(winsim::NowNs() / 1000000));
    return 0;
}

#if defined(J62SIM_GALLERY)
// The gallery runs as a program of the machine: a process of its own, on its UI thread.
int Gallery(const std::string& path) {
    j62sim::Machine machine;
    // Declared after the machine and so destroyed before it.
    j62sim::UserProcess program = j62sim::StartProcess("gallery");
    // Stays a failure unless the toolkit's own result replaces it.
    int result = 1;
    program.Run([&] { result = j62sim::ToolkitGallery(path); });
    program.Exit();
    return result;
}
#endif

// Exit codes of every command (listed by --help).
enum Exit {
    kExitOk = 0,
    kExitFailed = 1,    // the run went wrong: the driver refused a value, a check of the run failed
    kExitUsage = 2,     // the command line is wrong: unknown command or option, bad or missing value
    kExitFile = 3,      // a file to read missing, unreadable or no WAV file; no folder for a file to write
    kExitNoDisplay = 4, // panel --live without an X display
};

// Kept by hand: the ranges and defaults repeat those in the Run functions below, and the codes
// repeat Exit, so change both together. The text is the same in every build and lists gallery and
// panel --live even where the J62SIM_ macros leave them out.
const char kUsage[] =
    "usage: j62sim demo [--real]\n"
    "       j62sim wave [--device QVD_WaveN] [--play in.wav] [--record out.wav] [--seconds S]\n"
    "       j62sim asio [--ms N] [--rate 44100|48000] [--buffer N] [--real]\n"
    "       j62sim panel [--png PREFIX] [--default] [--unplugged | --disconnected]\n"
    "       j62sim panel --live [--seconds S] [--png FILE] [--hold S]\n"
    "       j62sim gallery [FILE.png]\n"
    "       j62sim --help | j62sim COMMAND --help\n"
    "\n"
    "  demo       boots the machine, plugs in the J62 and tells the package's story; --real: wall clock\n"
    "  wave       plays a 16-bit PCM WAV file (or --seconds of silence, 1 by default) through the render\n"
    "             pin of QVD_Wave1..QVD_Wave4 (QVD_Wave1 by default), with --record the capture pin of\n"
    "             QVD_Wave1 or QVD_Wave2 into a WAV file; the outputs are looped back to the inputs\n"
    "  asio       an ASIO host streams --ms milliseconds of machine time (1 to 3600000, 2000 by default)\n"
    "             at --rate (the driver's by default), buffers of --buffer samples (1 to 512; the driver\n"
    "             takes one packet of the rate to 512; the driver's by default); --real: wall clock\n"
    "  panel      the control panel J62Pan: connects, a fader is dragged, the J62 is unplugged; writes\n"
    "             PREFIX_connected.png and PREFIX_unplugged.png (PREFIX j62pan by default);\n"
    "             --default starts it with /default (factory settings), --unplugged plugs the J62 in\n"
    "             2 s after the start, --disconnected: no J62, a second start brings the first window\n"
    "             forward, PREFIX_disconnected.png\n"
    "  panel --live  the panel of a real-time machine in an X11 window (needs DISPLAY), for --seconds\n"
    "             (0 or none: until the window is closed); --png FILE: the bench's picture of the last\n"
    "             frame; --hold S: the last frame stays on the display S seconds\n"
    "  gallery    every control of the panel's toolkit in its states, into FILE.png (gallery.png)\n"
    "\n"
    "exit codes: 0 done; 1 the run failed (a value the driver refused, a failed check);\n"
    "            2 wrong command line (unknown command or option, a value missing, not a number or out\n"
    "            of range); 3 a file to read is missing, unreadable or not a 16-bit PCM WAV file, or a\n"
    "            folder to write into is missing; 4 panel --live with no X display\n";

// A command line that cannot run: one sentence for stderr and the exit code.
struct Refusal {
    // One of the Exit values; main returns it as the exit code of the process.
    int code;
    std::string sentence;
};

// Ends a command from any depth by throwing; main catches the Refusal and prints it. Because it
// does not return, callers need no else branch or return value after it.
[[noreturn]] void Refuse(int code, const std::string& sentence) {
    throw Refusal{code, sentence};
}

// The arguments of one command, taken in order.
class Arguments {
  public:
    // Skips the program name and the command, so argc must be at least 2, which Run checks first.
    // With exactly 2 the list is empty and Done() is true at once.
    Arguments(const std::string& command, int argc, char** argv)
        : command_(command), args_(argv + 2, argv + argc) {}

    bool Done() const { return next_ >= args_.size(); }
    // Has no bounds check: call it after Done() has returned false, as the option loops and Value
    // do.
    std::string Next() { return args_[next_++]; }
    // The value after an option.
    std::string Value(const std::string& option) {
        if (Done())
            Refuse(kExitUsage, option + " needs a value");
        // The next argument is taken as it stands, even when it looks like an option: in "--play
        // --record x.wav" the file to play is "--record", and x.wav is then refused as an unknown
        // argument.
        return Next();
    }
    [[noreturn]] void Unknown(const std::string& arg) const {
        // The test for an empty argument guards arg[0]; an empty one is reported by the second
        // sentence, where the quotes make it visible.
        if (!arg.empty() && arg[0] == '-')
            Refuse(kExitUsage, "j62sim " + command_ + " has no option " + arg);
        Refuse(kExitUsage, "j62sim " + command_ + " takes no argument \"" + arg + "\"");
    }

  private:
    std::string command_;
    std::vector<std::string> args_;
    // Index of the next argument to hand out; it moves forward only.
    size_t next_ = 0;
};

// A decimal number, whole text, within [min, max].
double Number(const std::string& option, const std::string& text, double min, double max, bool whole) {
    // strtod sets errno on overflow but does not clear it on success, so a value left from an
    // earlier call would refuse a good number.
    errno = 0;
    char* end = nullptr;
    const double v = strtod(text.c_str(), &end);
    // Each test stops something strtod lets through: "10ms" leaves end at "ms", "1e999" sets
    // errno, "inf" and "nan" parse but are not finite, and leading blanks are skipped silently.
    // The cast keeps isspace defined for bytes above 127.
    const bool parsed = !text.empty() && end && *end == 0 && errno == 0 && std::isfinite(v) &&
                        !isspace((unsigned char)text[0]);
    if (!parsed || (whole && v != std::floor(v)))
        Refuse(kExitUsage,
               option + " wants " + (whole ? "a whole number" : "a number") + ", not \"" + text + "\"");
    // Both limits are allowed values. For --ms 0 the sentence ends in "(1 to 3.6e+06)", since %g
    // keeps six significant digits.
    if (v < min || v > max) {
        char range[96];
        snprintf(range, sizeof range, "%g to %g", min, max);
        Refuse(kExitUsage, option + " " + text + " is out of range (" + range + ")");
    }
    return v;
}

// A file the command reads: present and readable.
void Readable(const std::string& path) {
    struct stat st;
    // Whatever makes stat fail, a missing folder on the way included, is reported with this one
    // sentence.
    if (stat(path.c_str(), &st) != 0)
        Refuse(kExitFile, path + ": no such file");
    // Asked before access, which also grants read permission on a folder.
    if (S_ISDIR(st.st_mode))
        Refuse(kExitFile, path + " is a folder, not a file");
    if (access(path.c_str(), R_OK) != 0)
        Refuse(kExitFile, path + ": cannot be read");
}

// A file the command writes: its folder exists and takes files.
void Writable(const std::string& path) {
    // Tests for empty first, since back() needs a character. This is a wrong command line (2),
    // while the folder checks below are file errors (3).
    if (path.empty() || path.back() == '/')
        Refuse(kExitUsage, "\"" + path + "\" names no file");
    const size_t slash = path.rfind('/');
    // "out.wav" gives ".", "/out.wav" gives "/" because the part before the slash would be empty,
    // and "a/b/out.wav" gives "a/b".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        Refuse(kExitFile, "cannot write " + path + ": there is no folder " + folder);
    // Looks at the folder and creates nothing. An existing file of that name is not examined, so
    // failing to write it shows up after the run, as exit code 1.
    if (access(folder.c_str(), W_OK) != 0)
        Refuse(kExitFile, "cannot write " + path + ": the folder " + folder + " is read-only");
}

bool IsHelp(const std::string& a) {
    return a == "--help" || a == "-h";
}

// Folds every non-zero result into 1, so that a run returning 2, 3 or 4 is not mistaken for a
// refused command line, file or display.
int Normalised(int result) {
    return result == 0 ? kExitOk : kExitFailed;
}

// Reads all arguments before the first boot, so a wrong option after --real is refused before
// anything has run.
int RunDemo(Arguments& args) {
    bool realTime = false;
    while (!args.Done()) {
        const std::string a = args.Next();
        if (a == "--real")
            realTime = true;
        else
            args.Unknown(a);
    }
    int result = Demo(realTime);
    // Each part runs only if the one before it returned 0; the first failure ends the chain and
    // decides the exit code.
    if (result == 0)
        result = j62sim::RunStreamingDemo();
    if (result == 0)
        result = j62sim::RunControlDemo();
    if (result == 0)
        result = j62sim::RunWaveDemo();
    if (result == 0) {
        j62sim::AsioDemoOptions asio;
        // The clock choice reaches Demo and this part; the three calls in between take no options.
        asio.realTime = realTime;
        result = j62sim::RunAsioDemo(asio);
    }
    return Normalised(result);
}

// Collects all options first and checks them afterwards, because the rules combine options that
// may come in any order. An option given twice keeps its last value.
int RunWave(Arguments& args) {
    std::string device = "QVD_Wave1", play, record;
    double seconds = 1.0;
    // Needed because the default of 1.0 cannot be told from a --seconds 1 on the command line.
    bool secondsGiven = false;
    while (!args.Done()) {
        const std::string a = args.Next();
        if (a == "--device")
            device = args.Value(a);
        else if (a == "--play")
            play = args.Value(a);
        else if (a == "--record")
            record = args.Value(a);
        else if (a == "--seconds") {
            seconds = Number(a, args.Value(a), 0.001, 3600, false);
            secondsGiven = true;
        } else
            args.Unknown(a);
    }
    static const char* const devices[] = {"QVD_Wave1", "QVD_Wave2", "QVD_Wave3", "QVD_Wave4"};
    // Position in devices, compared by exact spelling; -1 means no match. The --record check
    // relies on the order of the table, where 0 and 1 are the devices with a capture pin.
    int index = -1;
    for (int i = 0; i < 4; ++i)
        if (device == devices[i])
            index = i;
    if (index < 0)
        Refuse(kExitUsage, "--device " + device + " is no wave device (QVD_Wave1 to QVD_Wave4, as spelt)");
    if (!record.empty() && index > 1)
        Refuse(kExitUsage,
               "--record needs a device with a capture pin (QVD_Wave1 or QVD_Wave2), not " + device);
    if (!play.empty() && secondsGiven)
        Refuse(kExitUsage, "--seconds is for silence; with --play the file's length counts");
    if (!play.empty()) {
        Readable(play);
        j62sim::WaveFormat format;
        // Read here just to test the file: a bad one ends with code 3 before the machine boots.
        // PlayAndRecordWav reads it again for playing, and its own failure would become code 1.
        std::vector<int16_t> samples;
        if (!j62sim::ReadWav(play, &format, &samples))
            Refuse(kExitFile, play + " is not a 16-bit PCM WAV file");
    }
    // An empty --record value counts as no recording here and in PlayAndRecordWav alike.
    if (!record.empty())
        Writable(record);
    return Normalised(j62sim::PlayAndRecordWav(winsim::WideFromUtf8(device), play, record, seconds));
}

int RunAsio(Arguments& args) {
    // Options not given keep the defaults of AsioDemoOptions.
    j62sim::AsioDemoOptions asio;
    while (!args.Done()) {
        const std::string a = args.Next();
        if (a == "--real")
            asio.realTime = true;
        else if (a == "--ms")
            asio.milliseconds = (uint64_t)Number(a, args.Value(a), 1, 3600000, true);
        else if (a == "--rate") {
            const std::string v = args.Value(a);
            // The wide range lets whole numbers such as 96000 through to the next check, whose
            // sentence names the two rates; "abc" or 44100.5 is refused here.
            asio.sampleRate = Number(a, v, 0, 1e9, true);
            if (asio.sampleRate != 44100 && asio.sampleRate != 48000)
                Refuse(kExitUsage, "--rate " + v + " is not a rate of the J62 (44100 or 48000)");
        } else if (a == "--buffer")
            asio.bufferSize = (unsigned)Number(a, args.Value(a), 1, 512, true);
        else
            args.Unknown(a);
    }
    return Normalised(j62sim::RunAsioDemo(asio));
}

// Serves two modes with different options. The loop just records what was given, since --live may
// come after the options it allows or excludes; the combinations are checked once all arguments
// are read.
int RunPanel(Arguments& args) {
    j62sim::PanelDemoOptions panel;
    bool live = false, seconds = false, hold = false, png = false;
#if defined(J62SIM_LIVE)
    j62sim::LiveViewOptions liveOptions;
#endif
    // A file name with --live and a prefix without it, so it is held here until the mode is known.
    std::string pngValue;
    while (!args.Done()) {
        const std::string a = args.Next();
        if (a == "--live")
            live = true;
        else if (a == "--png") {
            pngValue = args.Value(a);
            png = true;
        } else if (a == "--default")
            panel.factoryDefault = true;
        else if (a == "--unplugged")
            panel.startUnplugged = true;
        else if (a == "--disconnected")
            panel.disconnected = true;
#if defined(J62SIM_LIVE)
        else if (a == "--seconds") {
            // 0 is accepted and means no time limit.
            liveOptions.seconds = Number(a, args.Value(a), 0, 86400, false);
            seconds = true;
        } else if (a == "--hold") {
            liveOptions.hold = Number(a, args.Value(a), 0, 3600, false);
            hold = true;
        }
#endif
        else
            args.Unknown(a);
    }
    // Without J62SIM_LIVE both flags stay false, because the loop has already refused the two
    // options as unknown.
    if (!live && (seconds || hold))
        Refuse(kExitUsage, std::string(seconds ? "--seconds" : "--hold") + " belongs to panel --live");
    if (panel.startUnplugged && panel.disconnected)
        Refuse(kExitUsage, "--unplugged and --disconnected exclude each other");
#if defined(J62SIM_LIVE)
    if (live) {
        if (panel.factoryDefault || panel.startUnplugged || panel.disconnected)
            Refuse(kExitUsage, "panel --live takes --seconds, --png and --hold only");
        // Checked only if --png was given: Writable refuses an empty name, whereas an empty
        // liveOptions.png stands for no picture.
        if (png)
            Writable(pngValue);
        liveOptions.png = pngValue;
        // Comes after the command line checks, so wrong options give code 2 even without a
        // display. DISPLAY is tested for null before a string is built from it.
        if (!j62sim::LiveDisplayAvailable())
            Refuse(kExitNoDisplay,
                   "panel --live needs an X display, and " +
                       std::string(getenv("DISPLAY")
                                       ? "DISPLAY=" + std::string(getenv("DISPLAY")) + " cannot be opened"
                                       : "DISPLAY is not set") +
                       " (run it under xvfb-run, or set DISPLAY)");
        return Normalised(j62sim::RunLiveView(liveOptions));
    }
#else
    if (live)
        Refuse(kExitUsage, "this j62sim was built without X11: there is no panel --live");
#endif
    // Without --png the default prefix of PanelDemoOptions stays.
    if (png)
        panel.pngPrefix = pngValue;
    // The prefix names files: its folder must take them.
    Writable(panel.pngPrefix + (panel.disconnected ? "_disconnected.png" : "_connected.png"));
    // The one name checked above covers the unplugged picture too, as both are built from the same
    // prefix and lie in the same folder.
    return Normalised(panel.disconnected ? j62sim::RunDisconnectedPanel(panel) : j62sim::RunPanelDemo(panel));
}

#if defined(J62SIM_GALLERY)
// Takes one file name at most; a second name, an empty one or anything starting with '-' is
// refused.
int RunGallery(Arguments& args) {
    std::string path = "gallery.png";
    bool given = false;
    while (!args.Done()) {
        const std::string a = args.Next();
        if (!given && !a.empty() && a[0] != '-') {
            path = a;
            given = true;
        } else
            args.Unknown(a);
    }
    Writable(path);
    return Normalised(Gallery(path));
}
#endif

// Picks the command and hands it the remaining arguments. A result comes back as an exit code, a
// refusal as an exception, so the command functions hold no error printing of their own.
int Run(int argc, char** argv) {
    if (argc < 2)
        Refuse(kExitUsage, "a command is missing (j62sim --help lists them)");
    const std::string command = argv[1];
    if (IsHelp(command) || command == "help") {
        fputs(kUsage, stdout);
        return kExitOk;
    }
    // Help wins wherever it stands and before the command is looked up: "j62sim wave --bad --help"
    // prints the usage and returns 0. An option's value spelt -h counts as help too.
    for (int i = 2; i < argc; ++i)
        if (IsHelp(argv[i])) {
            fputs(kUsage, stdout);
            return kExitOk;
        }
    Arguments args(command, argc, argv);
    if (command == "demo")
        return RunDemo(args);
    if (command == "wave")
        return RunWave(args);
    if (command == "asio")
        return RunAsio(args);
    if (command == "panel")
        return RunPanel(args);
#if defined(J62SIM_GALLERY)
    if (command == "gallery")
        return RunGallery(args);
#endif
    // No return follows, since Refuse does not come back.
    Refuse(kExitUsage, "there is no command \"" + command + "\" (j62sim --help lists them)");
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const Refusal& r) {
        // Refusals go to stderr, while help that was asked for goes to stdout.
        fprintf(stderr, "j62sim: %s\n", r.sentence.c_str());
        return r.code;
    }
}
