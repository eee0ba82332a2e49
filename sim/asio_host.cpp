// The bench's ASIO host: its host thread (COM, the published calls, commands from the test, the
// message pump) and its callbacks on the driver's worker thread (inputs recorded, outputs
// written from the generator, outputReady).
#include "asio_host.h"

#include <cstring>

#include "counter_pattern.h"
#include "kernel/winsim_kernel.h"

#define NOMINMAX
#include <objbase.h>

#include "asio_ids.h"
#include "device_list.h"
#include "host_messages.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace j62sim {
namespace {

// A test thread drives the host, while every driver call of an ordinary session runs on one host
// thread that drains a queue of functions and pumps messages. Opening stops at the chosen phase,
// later calls reach the driver through that queue, and leaving the loop tears everything down in
// reverse. Buffer switches arrive on the driver's worker, which records inputs and either fills
// the outputs itself or passes the half index to a processing thread. The static callbacks find
// their host through this pointer, so it is set before the driver is created, and the newest
// opened host receives them.
std::atomic<AsioHost*> g_host{nullptr};
constexpr size_t kFirstRecords = 64;

// What a process that ended still held on the shared heap (and what it points to) is not
// reported as leaked.
void ForgetProcessMemory(const void* object) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(object);
#else
    (void)object;
#endif
}

} // namespace

// Runs in a short-lived process of its own, so the device list is opened and closed there and not
// in a host. *irpNumber is written only when every step succeeded.
bool SetDriverSettings(ULONG rate, ULONG bufferSize, ULONG* irpNumber) {
    bool ok = false;
    UserProcess panel = StartProcess("panel");
    panel.Run([&] {
        DeviceList list;
        if (!list.EnsureOpen()) return;
        list.Select(0);
        CTL_MIXER_SETTINGS settings;
        // The current settings are read first, so the fields not set here go back to the driver
        // unchanged.
        ok = list.GetSettings(&settings) != FALSE;
        settings.SampleRate = rate;
        settings.IrpNumber = *irpNumber;
        // The chain stops at the first refusal. The second GetSettings overwrites the request with
        // what the driver holds, so the comparison tests the effective rate, and the IRP number
        // passed back is the driver's own.
        ok = ok && list.SetSettings(&settings) && list.SetBufferSize(bufferSize, 1) && list.GetSettings(&settings) &&
             settings.SampleRate == rate && list.GetBufferSize() == bufferSize;
        if (ok) *irpNumber = settings.IrpNumber;
        list.CloseDevices();
    });
    panel.Exit();
    return ok;
}

AsioHost::AsioHost(const AsioHostOptions& options) : options_(options) {
    if (!options_.generator)
        options_.generator = [](uint64_t n, int c) { return (int32_t)hwmodel::CounterSample(n, (uint32_t)c) << 16; };
    process_ = StartProcess(options_.processName, options_.process);
    callbacks_.bufferSwitch = BufferSwitch;
    callbacks_.bufferSwitchTimeInfo = BufferSwitchTimeInfo;
    callbacks_.sampleRateDidChange = SampleRateDidChange;
    callbacks_.asioMessage = AsioMessage;
}

// A host that opened gets the full teardown. One that failed to open, or is already closed, only
// needs its process ended, and Exit returns at once if that has happened.
AsioHost::~AsioHost() {
    if (opened_ && !closed_) Close();
    else Exit();
    AsioHost* self = this;
    // Clears the pointer only if it still names this host; a host opened later keeps its
    // callbacks. The exchange overwrites its first argument on a mismatch, hence the local copy.
    g_host.compare_exchange_strong(self, nullptr);
}

bool AsioHost::Open() {
    g_host = this;
    thread_ = process_.Start([this] { HostLoop(); }, options_.processName + " main");
    // Waiting has to advance the machine's clock, because the host thread runs on it. A thread
    // that ends early also ends the wait.
    winsim::AdvanceUntil([this] { return openDone_.load() || thread_.Finished(); }, 100000);
    return opened_;
}

void AsioHost::Close() {
    if (closed_) return;
    if (thread_.Finished()) {
        closed_ = true;
        Exit();
        return;
    }
    // The host thread does the teardown itself once it sees quit_. closed_ is set only after the
    // join, so a switch that arrives while the driver is being stopped is not counted as late just
    // because closing has begun.
    quit_ = true;
    thread_.Join();
    closed_ = true;
    Exit();
}

void AsioHost::Exit() {
    if (!process_ || process_.Exited()) return;
    // Reached with a live thread when Exit is called without Close. The loop then either tears the
    // driver down or, with ExitWithoutStop, leaves it in driver_ for the branch below.
    if (!thread_.Finished()) {
        quit_ = true;
        thread_.Join();
    }
    if (options_.misbehaviour == AsioMisbehaviour::ExitWithoutStop) {
        // As when a host's main returns: ExitProcess ends the driver's worker where it waits.
        // The driver object is never released; a real process's memory goes with it, the
        // bench's processes share one heap, so the object is no leak of the program.
        if (driver_) ForgetProcessMemory(driver_);
        driver_ = nullptr;
        winsim::user::Terminate(process_.Get());
        return;
    }
    process_.Exit();
}

// Must not be called from the host thread, which would then wait on a queue that only it drains.
// fn receives the driver pointer as it is when fn runs, which is null after
// ReleaseFromAnotherThread.
void AsioHost::Call(const std::function<void(IASIO*)>& fn) {
    std::atomic<bool> done{false};
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.push_back([&] {
            fn(driver_);
            done = true;
        });
    }
    if (!winsim::AdvanceUntil([&] { return done.load() || thread_.Finished(); }, 100000)) error_ = "host call timed out";
    if (!done) {
        // The host thread is gone: the call never runs.
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.clear();
    }
}

void AsioHost::ReleaseFromAnotherThread() {
    IASIO* driver = driver_;
    // Cleared before the release, so new switches count as late and the host loop skips its own
    // stop, disposeBuffers and Release; the reference is given up once.
    driver_ = nullptr;
    if (driver) process_.Run([driver] { driver->Release(); });
}

AsioHostStats AsioHost::Stats() const {
    std::lock_guard<std::mutex> lock(statsMutex_);
    return stats_;
}

std::vector<int32_t> AsioHost::Captured(int c) const {
    std::lock_guard<std::mutex> lock(statsMutex_);
    // c is the position among the inputs in use, not the driver's channel number: with inputList
    // {2, 5}, c = 1 returns channel 5. A position out of range gives an empty vector.
    return c >= 0 && c < (int)captured_.size() ? captured_[c] : std::vector<int32_t>();
}

// ---------------------------------------------------------------------------------------------
// The host thread

void AsioHost::HostLoop() {
    if (options_.processOnOwnThread) {
        // Both events exist before the driver is opened, because switches can come while start is
        // still running. The wake-up resets itself after one wait; the done event stays set once
        // the thread has ended.
        workEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        workDone_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE thread = CreateThread(
            nullptr, 0, [](LPVOID self) -> DWORD { static_cast<AsioHost*>(self)->ProcessingLoop(); return 0; }, this, 0,
            nullptr);
        // Closing the handle does not end the thread; its end is reported through workDone_. If no
        // thread was created, that event is set at once so StopProcessing does not wait forever.
        if (thread) CloseHandle(thread);
        else SetEvent(workDone_);
    }
    bool ok = OpenOnHostThread();
    // Stored before openDone_, since Open reads the result as soon as it sees openDone_. The loop
    // below runs even after a failed opening, until quit_ is set.
    opened_ = ok;
    openDone_ = true;
    while (!quit_) {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            // The batch is taken under the lock and run outside it, so a slow driver call does not
            // block a thread that is queueing more.
            work.swap(queue_);
        }
        for (auto& fn : work) fn();
        if (options_.misbehaviour != AsioMisbehaviour::NeverPump) PumpMessages();
        Sleep(1);
    }
    if (options_.misbehaviour == AsioMisbehaviour::ExitWithoutStop) return;
    if (driver_) {
        if (options_.misbehaviour != AsioMisbehaviour::ReleaseWithoutStop) {
            // The order matters: stop ends the switches, StopProcessing waits for the half in
            // work, and only then may disposeBuffers take away the memory that half writes to.
            // This also runs after a partial opening, with the answers ignored.
            driver_->stop();
            StopProcessing();
            driver_->disposeBuffers();
        }
        // Needed when stop was skipped: the processing thread calls outputReady on the driver and
        // must be gone before the release.
        StopProcessing();
        driver_->Release();
        driver_ = nullptr;
        g_host = nullptr;
    }
    StopProcessing();
    CoUninitialize();
}

// Ends the processing thread (no half is worked after this returns).
void AsioHost::StopProcessing() {
    // No event means no processing thread or one already ended, so repeated calls do nothing.
    if (!workEvent_) return;
    // Set before the wake-up, so the thread sees it when it wakes; halves still queued are then
    // dropped.
    workQuit_ = true;
    SetEvent(workEvent_);
    WaitForSingleObject(workDone_, INFINITE);
    CloseHandle(workEvent_);
    CloseHandle(workDone_);
    workEvent_ = workDone_ = nullptr;
}

void AsioHost::ProcessingLoop() {
    while (!workQuit_) {
        WaitForSingleObject(workEvent_, INFINITE);
        // Drains the queue on each wake-up, because several SetEvent calls before the thread wakes
        // count as one: two queued halves may bring a single wake-up.
        for (;;) {
            AsioLong index;
            {
                std::lock_guard<std::mutex> lock(workMutex_);
                if (work_.empty() || workQuit_) break;
                index = work_.front();
                work_.erase(work_.begin());
            }
            IASIO* driver = driver_;
            if (driver) ProcessHalf(driver, index);
        }
    }
    SetEvent(workDone_);
}

void AsioHost::PumpMessages() { PumpHostMessages(); }

bool AsioHost::OpenOnHostThread() {
    if (FAILED(CoInitialize(nullptr))) {
        error_ = "CoInitialize failed";
        return false;
    }
    // ASIO drivers have no separate interface ID; the class ID serves as both.
    HRESULT hr = CoCreateInstance(CLSID_J62Asio, nullptr, CLSCTX_INPROC_SERVER, CLSID_J62Asio, (void**)&driver_);
    if (FAILED(hr) || !driver_) {
        error_ = "CoCreateInstance failed";
        driver_ = nullptr;
        return false;
    }
    if (options_.openUntil == AsioOpenPhase::Created) return true;
    if (options_.misbehaviour == AsioMisbehaviour::OutOfOrder) {
        ASIOBufferInfo info{ASIOFalse, 0, {}};
        outOfOrderAnswers.push_back({"start before init", driver_->start()});
        outOfOrderAnswers.push_back({"stop before init", driver_->stop()});
        outOfOrderAnswers.push_back({"disposeBuffers before init", driver_->disposeBuffers()});
        outOfOrderAnswers.push_back({"createBuffers before init", driver_->createBuffers(&info, 1, 256, &callbacks_)});
    }
    if (!InitAndQuery()) return false;
    if (options_.misbehaviour == AsioMisbehaviour::OutOfOrder) {
        outOfOrderAnswers.push_back({"start before createBuffers", driver_->start()});
        outOfOrderAnswers.push_back({"stop before createBuffers", driver_->stop()});
        outOfOrderAnswers.push_back({"disposeBuffers before createBuffers", driver_->disposeBuffers()});
    }
    if (options_.openUntil == AsioOpenPhase::Initialized) return true;
    ASIOError e = CreateBuffersOnHost();
    if (e != ASE_OK) {
        error_ = "createBuffers failed: " + std::to_string(e);
        return false;
    }
    if (options_.openUntil == AsioOpenPhase::BuffersCreated) return true;
    if (StartOnHost() != ASE_OK) {
        error_ = "start failed";
        return false;
    }
    return true;
}

ASIOError AsioHost::CreateBuffers() {
    // This value stays the answer when the host thread has ended and the call never runs.
    ASIOError e = ASE_NotPresent;
    Call([&](IASIO*) { e = CreateBuffersOnHost(); });
    return e;
}

ASIOError AsioHost::Start() {
    ASIOError e = ASE_NotPresent;
    Call([&](IASIO* driver) { e = driver ? StartOnHost() : ASE_NotPresent; });
    return e;
}

ASIOError AsioHost::StartOnHost() {
    starting_ = true;
    ASIOError e = driver_->start();
    starting_ = false;
    return e;
}

bool AsioHost::InitAndQuery() {
    if (!driver_->init(nullptr)) {
        char text[ASIO_ERROR_MESSAGE_BYTES] = {};
        driver_->getErrorMessage(text);
        error_ = std::string("init failed: ") + text;
        return false;
    }
    char name[ASIO_DRIVER_NAME_BYTES] = {};
    driver_->getDriverName(name);
    driverName = name;
    driverVersion = driver_->getDriverVersion();
    if (driver_->getChannels(&inputChannels, &outputChannels) != ASE_OK) {
        error_ = "getChannels failed";
        return false;
    }
    AsioLong minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    driver_->getBufferSize(&minSize, &maxSize, &preferred, &granularity);
    // A rate the driver does not accept is passed over without an error. The rate is read back
    // afterwards, so sampleRate holds what the driver really uses.
    if (options_.sampleRate != 0 && driver_->canSampleRate(options_.sampleRate) == ASE_OK)
        driver_->setSampleRate(options_.sampleRate);
    driver_->getSampleRate(&sampleRate);
    int ins = options_.inputs < 0 ? inputChannels : std::min<int>(options_.inputs, inputChannels);
    int outs = options_.outputs < 0 ? outputChannels : std::min<int>(options_.outputs, outputChannels);
    for (int i = 0; i < ins + outs; i++) {
        ASIOChannelInfo info{};
        info.isInput = i < ins;
        // Outputs are numbered from 0 again: with 2 inputs, i = 3 is output channel 1.
        info.channel = i < ins ? i : i - ins;
        driver_->getChannelInfo(&info);
        (i < ins ? inputNames : outputNames).push_back(info.name);
    }
    bufferSize = options_.bufferSize ? options_.bufferSize : preferred;
    return true;
}

ASIOError AsioHost::CreateBuffersOnHost() {
    int ins = options_.inputs < 0 ? inputChannels : std::min<int>(options_.inputs, inputChannels);
    int outs = options_.outputs < 0 ? outputChannels : std::min<int>(options_.outputs, outputChannels);
    // Asked again because this can run long after opening, when the preferred size may have
    // changed.
    if (!options_.bufferSize) {
        AsioLong minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
        driver_->getBufferSize(&minSize, &maxSize, &preferred, &granularity);
        bufferSize = preferred;
    }
    std::vector<int> inList = options_.inputList, outList = options_.outputList;
    // One list is enough to replace both counts: outputList {2, 3} alone gives no inputs and two
    // outputs, in buffer entries 0 and 1. Listed channels are not limited to what the driver
    // offers.
    if (inList.empty() && outList.empty()) {
        for (int i = 0; i < ins; i++) inList.push_back(i);
        for (int i = 0; i < outs; i++) outList.push_back(i);
    }
    ins = (int)inList.size();
    outs = (int)outList.size();
    inputMap_.clear();
    outputMap_.clear();
    buffers.assign(ins + outs, ASIOBufferInfo{});
    for (int i = 0; i < ins + outs; i++) {
        buffers[i].isInput = i < ins;
        buffers[i].channelNum = i < ins ? inList[i] : outList[i - ins];
        (i < ins ? inputMap_ : outputMap_).push_back(i);
    }
    {
        std::lock_guard<std::mutex> lock(statsMutex_);
        // Sized before createBuffers, so each input has its vector when the first switch comes;
        // earlier recordings are dropped.
        captured_.assign(ins, {});
    }
    ASIOError e = driver_->createBuffers(buffers.data(), (AsioLong)buffers.size(), bufferSize, &callbacks_);
    if (e != ASE_OK) return e;
    driver_->getLatencies(&inputLatency, &outputLatency);
    // This first call is a probe: ASE_OK means the driver makes use of outputReady. It is not
    // counted in outputReadyCalls.
    outputReadySupported = options_.useOutputReady && driver_->outputReady() == ASE_OK;
    // The first halves are written before start, as hosts do.
    for (int half = 0; half < 2; half++)
        for (size_t k = 0; k < outputMap_.size(); k++) {
            auto* out = static_cast<int32_t*>(buffers[outputMap_[k]].buffers[half]);
            for (AsioLong i = 0; i < bufferSize; i++) out[i] = 0;
        }
    return ASE_OK;
}

// ---------------------------------------------------------------------------------------------
// Callbacks (the driver's worker thread)

void AsioHost::OnSwitch(AsioLong index, bool timeInfo, ASIOTime* time, ASIOBool directProcess) {
    IASIO* driver = driver_;
    if (closed_ || !driver) {
        std::lock_guard<std::mutex> lock(statsMutex_);
        stats_.callbacksAfterClose++;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(statsMutex_);
        AsioHostStats& s = stats_;
        // switches still holds the count before this one, so the expected index runs 0, 1, 0. With
        // 256 frames the third switch must report position 512; only the low 32 bits are compared,
        // so both sides wrap together.
        if (index != (AsioLong)(s.switches & 1)) s.indexErrors++;
        if (starting_) s.switchesDuringStart++;
        s.lastDirectProcess = directProcess;
        if (timeInfo) {
            s.timeInfoSwitches++;
            if (time->timeInfo.samplePosition.lo != (uint32_t)(s.switches * (uint64_t)bufferSize)) s.positionErrors++;
        }
        if (s.first.size() < kFirstRecords) {
            AsioSwitchRecord r;
            r.index = index;
            r.timeInfo = timeInfo;
            r.flags = timeInfo ? time->timeInfo.flags : 0;
            r.samplePosition = timeInfo ? time->timeInfo.samplePosition.lo : 0;
            r.machineNs = winsim::NowNs();
            s.first.push_back(r);
        }
        if (s.switchNs.size() < options_.recordFrames) s.switchNs.push_back(winsim::NowNs());
        if (s.switches == 0) {
            // These queries describe the calling thread, so they have to be made here, on the
            // driver's worker.
            winsim::user::CurrentThreadMmcss(&s.workerTask, &s.workerAvrtPriority);
            s.workerThreadPriority = GetThreadPriority(GetCurrentThread());
        }
        s.switches++;
        // Inputs are copied before the callback returns, even with a processing thread, because
        // the driver will fill this half again. A channel that has reached recordFrames takes no
        // more.
        for (size_t k = 0; k < inputMap_.size(); k++) {
            auto* in = static_cast<const int32_t*>(buffers[inputMap_[k]].buffers[index]);
            std::vector<int32_t>& rec = captured_[k];
            for (AsioLong i = 0; i < bufferSize && rec.size() < options_.recordFrames; i++) rec.push_back(in[i]);
        }
    }
    if (options_.processOnOwnThread && workEvent_) {
        {
            std::lock_guard<std::mutex> lock(workMutex_);
            work_.push_back(index);
        }
        SetEvent(workEvent_);
        return;
    }
    ProcessHalf(driver, index);
}

void AsioHost::ProcessHalf(IASIO* driver, AsioLong index) {
    double rate = sampleRate != 0 ? sampleRate : 44100.0;
    // With 256 frames at 48000 Hz and a share of 0.9 this gives 4,800,000 ns, so the sleep is 4
    // ms; less than 1 ms gives no sleep.
    uint64_t ns = options_.processingNs + (uint64_t)(options_.processingShare * (double)bufferSize * 1e9 / rate);
    if (ns >= 1000000) Sleep((DWORD)(ns / 1000000));
    for (size_t k = 0; k < outputMap_.size(); k++) {
        const ASIOBufferInfo& info = buffers[outputMap_[k]];
        auto* out = static_cast<int32_t*>(info.buffers[index]);
        // The generator gets the driver's channel number, not the list position: outputList {2}
        // passes c = 2.
        for (AsioLong i = 0; i < bufferSize; i++) out[i] = options_.generator(frames_ + (uint64_t)i, (int)info.channelNum);
    }
    // Advanced once per half, after all channels, so every output sees the same frame numbers.
    frames_ += (uint64_t)bufferSize;
    if (outputReadySupported) {
        // Called only after all outputs are written, since it tells the driver the half is
        // complete. The statistics lock is taken afterwards, so it is not held during the driver
        // call.
        driver->outputReady();
        std::lock_guard<std::mutex> lock(statsMutex_);
        stats_.outputReadyCalls++;
    }
}

void AsioHost::BufferSwitch(AsioLong index, ASIOBool directProcess) {
    if (AsioHost* host = g_host.load()) host->OnSwitch(index, false, nullptr, directProcess);
}

ASIOTime* AsioHost::BufferSwitchTimeInfo(ASIOTime* params, AsioLong index, ASIOBool directProcess) {
    if (AsioHost* host = g_host.load()) host->OnSwitch(index, true, params, directProcess);
    return nullptr;
}

void AsioHost::SampleRateDidChange(ASIOSampleRate rate) {
    if (AsioHost* host = g_host.load()) {
        std::lock_guard<std::mutex> lock(host->statsMutex_);
        // Only recorded: sampleRate keeps the value read at opening, and processingShare goes on
        // using it.
        host->stats_.rateChanges.push_back(rate);
    }
}

AsioLong AsioHost::AsioMessage(AsioLong selector, AsioLong value, void*, double*) {
    AsioHost* host = g_host.load();
    if (!host) return 0;
    {
        std::lock_guard<std::mutex> lock(host->statsMutex_);
        host->stats_.messages.push_back(selector);
    }
    switch (selector) {
    case kAsioSelectorSupported:
        // The time-info selector is reported as known even when supportsTimeInfo is off; the
        // direct question below then answers 0.
        return value == kAsioEngineVersion || value == kAsioResetRequest || value == kAsioSupportsTimeInfo ||
                       value == kAsioResyncRequest || value == kAsioLatenciesChanged
                   ? 1
                   : 0;
    case kAsioEngineVersion: return 2;
    // The request is acknowledged and counted, but nothing is rebuilt here; the test decides what
    // follows.
    case kAsioResetRequest: host->resets_++; return 1;
    case kAsioResyncRequest:
    case kAsioLatenciesChanged: return 1;
    case kAsioSupportsTimeInfo: return host->options_.supportsTimeInfo ? 1 : 0;
    default: return 0;
    }
}

} // namespace j62sim
