// j62sim as its user runs it: the built tool as a child process, each command line with the exit
// code and the one sentence on stderr it must give. Files it reads or writes live in a
// temporary folder that the fixture removes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exit = -1;
    std::string out, err;
};

std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A 16-bit PCM WAV file of `frames` frames of silence.
void WriteWav(const fs::path& path, uint16_t channels, uint32_t rate, uint32_t frames) {
    const uint32_t data = frames * channels * 2;
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write((const char*)&v, 4); };
    auto u16 = [&](uint16_t v) { f.write((const char*)&v, 2); };
    f.write("RIFF", 4);
    u32(36 + data);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * 2);
    u16((uint16_t)(channels * 2));
    u16(16);
    f.write("data", 4);
    u32(data);
    std::vector<char> zeros(data);
    f.write(zeros.data(), (std::streamsize)zeros.size());
}

class J62simCommandLine : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/j62sim_cli_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        WriteWav(dir_ / "stereo.wav", 2, 44100, 4410);
        WriteWav(dir_ / "mono.wav", 1, 44100, 4410);
        fs::create_directory(dir_ / "folder.wav");
        std::ofstream(dir_ / "text.wav") << "not a WAV file\n";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs j62sim with the arguments in the temporary folder; "{dir}" in an argument names it.
    // withDisplay false: the child's environment has no DISPLAY.
    Outcome Run(const std::vector<std::string>& args, bool withDisplay = true) {
        std::vector<std::string> expanded{J62SIM_PATH};
        for (std::string a : args) {
            for (size_t at; (at = a.find("{dir}")) != std::string::npos;)
                a.replace(at, 5, dir_.string());
            expanded.push_back(a);
        }
        std::vector<char*> argv;
        for (auto& a : expanded)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (withDisplay || std::string(*e).rfind("DISPLAY=", 0) != 0)
                env.push_back(*e);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        const std::string out = (dir_ / "stdout.txt").string(), err = (dir_ / "stderr.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        pid_t pid;
        Outcome o;
        const int spawned = posix_spawn(&pid, J62SIM_PATH, &actions, nullptr, argv.data(), envp.data());
        if (spawned == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            o.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        o.out = ReadAll(out);
        o.err = ReadAll(err);
        // A tool that could not be started (say, being relinked by a build) says so in the failure.
        if (spawned != 0)
            o.err += std::string("cannot start ") + J62SIM_PATH + ": " + strerror(spawned);
        fs::remove(out);
        fs::remove(err);
        return o;
    }

    fs::path dir_;
};

struct Refused {
    const char* name;
    std::vector<std::string> args;
    int exit;
    const char* sentence; // part of the one line on stderr
    bool withDisplay = true;
};

// Each command line the tool must refuse, with its exit code (2: the command line, 3: a file or
// folder, 4: no display, 1: the driver refused the value) and the sentence that says why.
const Refused kRefused[] = {
    {"NoCommand", {}, 2, "a command is missing"},
    {"UnknownCommand", {"play"}, 2, "there is no command \"play\""},
    {"DemoUnknownOption", {"demo", "--real", "--fast"}, 2, "j62sim demo has no option --fast"},
    {"WaveUnknownOption", {"wave", "--loud"}, 2, "j62sim wave has no option --loud"},
    {"PanelUnknownOption", {"panel", "--big"}, 2, "j62sim panel has no option --big"},
    {"AsioUnknownOption", {"asio", "--loop"}, 2, "j62sim asio has no option --loop"},
    {"GallerySecondFile", {"gallery", "a.png", "b.png"}, 2, "takes no argument \"b.png\""},
    {"WaveNegativeSeconds", {"wave", "--seconds", "-1"}, 2, "--seconds -1 is out of range"},
    {"WaveSecondsNotANumber", {"wave", "--seconds", "abc"}, 2, "--seconds wants a number, not \"abc\""},
    {"WaveSecondsMissing", {"wave", "--seconds"}, 2, "--seconds needs a value"},
    {"AsioNegativeMs", {"asio", "--ms", "-5"}, 2, "--ms -5 is out of range"},
    {"AsioFractionalMs", {"asio", "--ms", "1.5"}, 2, "--ms wants a whole number"},
    {"AsioRateNotOfTheJ62", {"asio", "--rate", "96000"}, 2, "--rate 96000 is not a rate of the J62"},
    {"AsioBufferZero", {"asio", "--buffer", "0"}, 2, "--buffer 0 is out of range"},
    {"AsioBufferTooLarge", {"asio", "--buffer", "513"}, 2, "--buffer 513 is out of range"},
    {"AsioBufferTheDriverRefuses",
     {"asio", "--buffer", "10", "--ms", "100"},
     1,
     "the driver refused a buffer size of 10 samples"},
    {"LiveSecondsNotANumber", {"panel", "--live", "--seconds", "abc"}, 2, "--seconds wants a number"},
    {"SecondsWithoutLive", {"panel", "--seconds", "5"}, 2, "--seconds belongs to panel --live"},
    {"UnpluggedAndDisconnected", {"panel", "--unplugged", "--disconnected"}, 2, "exclude each other"},
    {"LiveWithDisconnected", {"panel", "--live", "--disconnected"}, 2, "panel --live takes --seconds"},
    {"LiveWithoutDisplay",
     {"panel", "--live", "--seconds", "1"},
     4,
     "panel --live needs an X display",
     false},
    {"LivePngIntoMissingFolder", {"panel", "--live", "--png", "{dir}/none/x.png"}, 3, "there is no folder"},
    {"PanelPngIntoMissingFolder",
     {"panel", "--png", "/nonexistent/dir/x"},
     3,
     "cannot write /nonexistent/dir/x_connected.png: there is no folder /nonexistent/dir"},
    {"DisconnectedPngIntoMissingFolder",
     {"panel", "--disconnected", "--png", "{dir}/none/x"},
     3,
     "x_disconnected.png: there is no folder"},
    {"GalleryIntoMissingFolder", {"gallery", "{dir}/none/g.png"}, 3, "there is no folder"},
    {"WaveMissingFile", {"wave", "--play", "{dir}/absent.wav"}, 3, "absent.wav: no such file"},
    {"WaveFolderForFile", {"wave", "--play", "{dir}/folder.wav"}, 3, "folder.wav is a folder, not a file"},
    {"WaveNotAWavFile", {"wave", "--play", "{dir}/text.wav"}, 3, "text.wav is not a 16-bit PCM WAV file"},
    {"WaveMonoFile",
     {"wave", "--play", "{dir}/mono.wav"},
     1,
     "QVD_Wave1 refused to play 1 channel of 16-bit samples"},
    {"WaveRecordFromRenderOnlyDevice",
     {"wave", "--device", "QVD_Wave3", "--play", "{dir}/stereo.wav", "--record", "{dir}/o.wav"},
     2,
     "--record needs a device with a capture pin (QVD_Wave1 or QVD_Wave2), not QVD_Wave3"},
    {"WaveLowerCaseDevice", {"wave", "--device", "qvd_wave1"}, 2, "--device qvd_wave1 is no wave device"},
    {"WaveRecordIntoMissingFolder",
     {"wave", "--record", "{dir}/none/out.wav"},
     3,
     "cannot write " /* the folder named */},
    {"WaveSecondsWithPlay",
     {"wave", "--play", "{dir}/stereo.wav", "--seconds", "2"},
     2,
     "--seconds is for silence"},
};

void PrintTo(const Refused& c, std::ostream* os) {
    *os << c.name;
}

class J62simRefuses : public J62simCommandLine, public ::testing::WithParamInterface<Refused> {};

TEST_P(J62simRefuses, WithOneSentenceAndItsExitCode) {
    const Refused& c = GetParam();
    const Outcome o = Run(c.args, c.withDisplay);
    EXPECT_EQ(o.exit, c.exit) << o.err;
    EXPECT_NE(o.err.find(c.sentence), std::string::npos) << o.err;
    // One sentence: one line, the tool's name first.
    EXPECT_EQ(o.err.rfind("j62sim: ", 0), 0u) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    // Nothing was written into the folder but the inputs.
    size_t files = 0;
    for (auto& e : fs::directory_iterator(dir_))
        (void)e, ++files;
    EXPECT_EQ(files, 4u);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, J62simRefuses, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<Refused>& i) {
                             return std::string(i.param.name);
                         });

// --help anywhere prints the usage with the exit codes on stdout, runs nothing and ends with 0.
TEST_F(J62simCommandLine, HelpGoesToStdoutAndEndsWithZero) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"gallery", "--help"},
                                                 {"asio", "--ms", "5", "--help"},
                                                 {"panel", "-h"}}) {
        const Outcome o = Run(args);
        EXPECT_EQ(o.exit, 0) << args[0];
        EXPECT_EQ(o.err, "") << args[0];
        EXPECT_NE(o.out.find("usage: j62sim demo"), std::string::npos) << args[0];
        EXPECT_NE(o.out.find("exit codes: 0 done"), std::string::npos) << args[0];
        EXPECT_FALSE(fs::exists(dir_ / "--help")) << args[0];
        EXPECT_FALSE(fs::exists(dir_ / "gallery.png")) << args[0];
    }
}

// Values in range run: the rate asked for is the rate streamed, the recording is written.
TEST_F(J62simCommandLine, ValidValuesRun) {
    Outcome asio = Run({"asio", "--rate", "44100", "--buffer", "96", "--ms", "300"});
    EXPECT_EQ(asio.exit, 0) << asio.out << asio.err;
    EXPECT_NE(asio.out.find("44100 Hz, buffers of 96 samples"), std::string::npos) << asio.out << asio.err;
    Outcome other = Run({"asio", "--rate", "48000", "--ms", "100"});
    EXPECT_EQ(other.exit, 0) << other.out << other.err;
    EXPECT_NE(other.out.find("48000 Hz, buffers of"), std::string::npos) << other.out << other.err;
    Outcome wave = Run({"wave", "--play", "{dir}/stereo.wav", "--record", "{dir}/out.wav"});
    EXPECT_EQ(wave.exit, 0) << wave.out << wave.err;
    EXPECT_TRUE(fs::exists(dir_ / "out.wav"));
    Outcome silence = Run({"wave", "--seconds", "0.25", "--device", "QVD_Wave4"});
    EXPECT_EQ(silence.exit, 0) << silence.out << silence.err;
    EXPECT_NE(silence.out.find("played 11025 frames to QVD_Wave4"), std::string::npos) << silence.out
                                                                                        << silence.err;
}

// The panel's story as the demo runs it: the whole window in every picture, the Config menu
// open in one, and a NexaROUTE cable drawn with the mouse that the engine then routes.
TEST_F(J62simCommandLine, ThePanelDemoRoutesTheCableItDraws) {
    const Outcome o = Run({"panel", "--png", "{dir}/demo"});
    EXPECT_EQ(o.exit, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("ASIO input 1 hears 250 Hz at -18.1 dBFS"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("driver meters on"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("0x7f"), std::string::npos) << "no memory addresses";
    for (const char* name :
         {"demo_connected.png", "demo_config_menu.png", "demo_unplugged.png", "demo_nexaroute.png"})
        EXPECT_TRUE(fs::exists(dir_ / name)) << name;
    // The whole window, 592 x 343: the PNG's width and height at bytes 16-23, big-endian.
    const std::string png = ReadAll(dir_ / "demo_connected.png");
    ASSERT_GE(png.size(), 24u);
    auto be32 = [&](size_t at) {
        return (uint32_t)(uint8_t)png[at] << 24 | (uint32_t)(uint8_t)png[at + 1] << 16 |
               (uint32_t)(uint8_t)png[at + 2] << 8 | (uint8_t)png[at + 3];
    };
    EXPECT_EQ(592u, be32(16));
    EXPECT_EQ(343u, be32(20));
}

} // namespace
