// The bench's ASIO host: a user process of the machine that loads the J62's ASIO driver through
// COM as a digital audio workstation does, makes the published calls in the published order,
// pumps messages on the thread that called createBuffers, answers asioMessage, and processes
// every buffer switch (reads its inputs, writes its outputs from a generator, calls
// outputReady). It can be told to misbehave. Tests and `j62sim asio` drive it:
//
//   j62sim::AsioHost host;               // process "asio host"
//   ASSERT_TRUE(host.Open());            // CoCreateInstance ... start
//   machine.Advance(1000);
//   host.Close();                        // stop, disposeBuffers, Release, CoUninitialize
//   host.Stats().switches ...
//
// The host's callbacks reach one host at a time (ASIO callbacks carry no context).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "iasio.h"
#include "user_process.h"

namespace j62sim {

enum class AsioMisbehaviour {
    None,
    OutOfOrder,      // start, stop, disposeBuffers and createBuffers before init, start before createBuffers
    NeverPump,       // the createBuffers thread never looks at its message queue
    ReleaseWithoutStop, // the host releases the started driver without stop or disposeBuffers
    ExitWithoutStop,    // the process ends (is terminated) with the driver started, never released
};

enum class AsioOpenPhase { Created, Initialized, BuffersCreated, Started };

struct AsioHostOptions {
    // How far Open goes: the driver created, init and the queries, createBuffers, start.
    AsioOpenPhase openUntil = AsioOpenPhase::Started;
    std::string processName = "asio host";
    winsim::user::ProcessOptions process;
    int inputs = -1;            // channels from 0 up to use; -1: all the driver offers
    int outputs = -1;
    std::vector<int> inputList, outputList; // instead: these host channels (inputs first)
    bool supportsTimeInfo = true; // answers kAsioSupportsTimeInfo with 1
    bool useOutputReady = true;   // calls outputReady after each switch when the driver supports it
    // Machine time the host spends on a half before its outputs are written: processingNs
    // plus processingShare of the buffer period (0.9: 90% of it). The machine's clock moves in
    // 1 ms frames, so the time is taken in whole frames, rounded down.
    uint64_t processingNs = 0;
    double processingShare = 0;
    // The host's own processing thread works each half: bufferSwitch only records the inputs
    // and returns, the thread spends the processing time, writes the outputs and calls
    // outputReady (as hosts with an engine thread of their own do).
    bool processOnOwnThread = false;
    double sampleRate = 0;        // setSampleRate before createBuffers; 0 keeps the driver's
    AsioLong bufferSize = 0;      // 0: the driver's preferred size
    AsioMisbehaviour misbehaviour = AsioMisbehaviour::None;
    // Output sample (32-bit container) of frame n since start on host output channel c;
    // default: the hardware model's counter pattern in the upper 16 bits.
    std::function<int32_t(uint64_t n, int c)> generator;
    size_t recordFrames = 48000 * 5; // captured frames kept per input channel
};

struct AsioSwitchRecord {
    AsioLong index = 0;
    bool timeInfo = false;
    AsioULong flags = 0;
    uint32_t samplePosition = 0;
    uint64_t machineNs = 0;
};

struct AsioHostStats {
    uint64_t switches = 0;
    uint64_t timeInfoSwitches = 0;
    uint64_t indexErrors = 0;     // a switch whose index did not alternate from 0
    uint64_t positionErrors = 0;  // samplePosition not switches x bufferSize
    uint64_t outputReadyCalls = 0;
    uint64_t switchesDuringStart = 0; // switches that came before the host's start call returned
    uint64_t callbacksAfterClose = 0;
    std::vector<AsioSwitchRecord> first;  // the first switches (up to 64)
    std::vector<uint64_t> switchNs;       // machine time of every switch (up to recordFrames)
    std::vector<AsioLong> messages;       // asioMessage selectors in order
    std::vector<ASIOSampleRate> rateChanges;
    std::string workerTask;               // MMCSS task of the thread that ran the first switch
    int workerAvrtPriority = -100;
    int workerThreadPriority = 0;
    ASIOBool lastDirectProcess = -1;
};

// The panel's driver settings a host then runs under, as a user sets them: rate, IRP number and
// buffer size on the J62. False when the driver refused one; *irpNumber becomes the number the
// driver took.
bool SetDriverSettings(ULONG rate, ULONG bufferSize, ULONG* irpNumber);

class AsioHost {
public:
    explicit AsioHost(const AsioHostOptions& options = {});
    ~AsioHost();
    AsioHost(const AsioHost&) = delete;
    AsioHost& operator=(const AsioHost&) = delete;

    // Starts the host thread and makes the published calls up to start; false when one of
    // them failed (the reason in Error()).
    bool Open();
    // stop, disposeBuffers, Release, CoUninitialize on the host thread; then the process ends.
    void Close();
    // The process ends now (with ExitWithoutStop: the driver was never stopped or released).
    void Exit();

    // The published steps after the phase Open stopped at, on the host thread.
    ASIOError CreateBuffers();
    ASIOError Start();

    // Another thread of the host process releases the driver (its destructor runs there); the
    // host thread goes on pumping.
    void ReleaseFromAnotherThread();

    // Runs fn on the host thread (the thread that called createBuffers) and returns when it
    // has run, driving the clock.
    void Call(const std::function<void(IASIO*)>& fn);

    IASIO* Driver() const { return driver_; }
    UserProcess& Process() { return process_; }
    const std::string& Error() const { return error_; }
    AsioHostStats Stats() const;
    // Captured frames of host input channel c (32-bit containers), in order since start.
    std::vector<int32_t> Captured(int c) const;

    // What the driver reported at opening.
    std::string driverName;
    AsioLong driverVersion = 0;
    AsioLong inputChannels = 0, outputChannels = 0;
    AsioLong inputLatency = 0, outputLatency = 0;
    AsioLong bufferSize = 0;
    ASIOSampleRate sampleRate = 0;
    bool outputReadySupported = false;
    std::vector<ASIOBufferInfo> buffers;
    std::vector<std::string> inputNames, outputNames;
    // OutOfOrder: what the driver answered to each call made out of order, in order.
    std::vector<std::pair<std::string, ASIOError>> outOfOrderAnswers;

    // Answers of asioMessage(kAsioSupportsTimeInfo) and others can be changed by a test.
    AsioLong resetRequests() const { return resets_.load(); }

private:
    bool OpenOnHostThread();
    bool InitAndQuery();
    ASIOError CreateBuffersOnHost();
    void HostLoop();
    void PumpMessages();
    void OnSwitch(AsioLong index, bool timeInfo, ASIOTime* time, ASIOBool directProcess);
    // The host's work on one half: the processing time, the outputs, outputReady.
    void ProcessHalf(IASIO* driver, AsioLong index);
    void ProcessingLoop();
    void StopProcessing();

    static void BufferSwitch(AsioLong index, ASIOBool directProcess);
    static ASIOTime* BufferSwitchTimeInfo(ASIOTime* params, AsioLong index, ASIOBool directProcess);
    static void SampleRateDidChange(ASIOSampleRate rate);
    static AsioLong AsioMessage(AsioLong selector, AsioLong value, void* message, double* opt);

    AsioHostOptions options_;
    UserProcess process_;
    UserThread thread_;
    IASIO* driver_ = nullptr;
    ASIOCallbacks callbacks_{};
    std::string error_;
    std::atomic<bool> opened_{false}, openDone_{false}, quit_{false}, closed_{false};
    std::atomic<bool> starting_{false}; // the host thread is inside start
    ASIOError StartOnHost();
    std::atomic<AsioLong> resets_{0};

    std::mutex queueMutex_;
    std::vector<std::function<void()>> queue_;

    mutable std::mutex statsMutex_;
    AsioHostStats stats_;
    std::vector<std::vector<int32_t>> captured_;
    std::vector<int> inputMap_, outputMap_; // buffer-info entry of each input / output
    uint64_t frames_ = 0;                   // frames processed since start
    // The processing thread (processOnOwnThread): halves it has still to work, its wake-up
    // and the event it sets when it ends.
    std::mutex workMutex_;
    std::vector<AsioLong> work_;
    HANDLE workEvent_ = nullptr, workDone_ = nullptr;
    std::atomic<bool> workQuit_{false};
    UserThread processing_;
};

} // namespace j62sim
