// The IASIO methods: opening the device, channels, latencies, sizes, rates and clocks, the
// shared double buffers, start and stop, and the output-ready handshake. Every device request
// goes through the object's device client.
#include "asio_driver.h"

#include <mmsystem.h>
#include <stdio.h>
#include <string.h>

#include "asio_ids.h"

namespace {

// The engine's geometry in frames at the device's rate:
// input: a frame waits for the rest of its half, and the half is handed to the host when the
// capture packet that completes it arrives, one packet (rate / 1000 frames, rounded up) later;
// output: the half the host fills is mixed one period after its switch, so that the host has
// its whole period, ahead of the playback transfers already in flight, IrpNumber transfers of
// P packets each (P = BufferSize / 45 at 44.1 kHz, else BufferSize / k with k = rate / 1000),
// which carry rate / 1000 frames per packet on average.
// Their sum is the round trip a loopback at the device measures.
struct Geometry {
    ULONG Input;
    ULONG Output;
};

Geometry EngineGeometry(ULONG rate, ULONG bufferSize, ULONG irps)
{
    Geometry g = {bufferSize, bufferSize};
    ULONG k = rate / 1000;
    if (k == 0 || bufferSize == 0) {
        return g;
    }
    ULONG packets = k == 44 ? bufferSize / 45 : bufferSize / k;
    if (packets == 0) {
        packets = 1;
    }
    g.Input = bufferSize + (rate + 999) / 1000;
    // Where a half ends inside a packet (every size at 44.1 kHz, sizes that are no whole number
    // of packets at 48 kHz) the period the host is given adds to the output latency; where it
    // ends on a packet boundary the playback halves already lie that period behind.
    BOOLEAN wholePackets = rate % 1000 == 0 && bufferSize % k == 0;
    g.Output = (wholePackets ? 0 : bufferSize) + (ULONG)(((ULONG64)irps * packets * rate) / 1000);
    return g;
}

bool SupportedRate(ASIOSampleRate rate)
{
    return rate == 44100.0 || rate == 48000.0;
}

// The object of this process that holds the driver's shared buffer. The driver keeps one
// buffer and lets its owner process replace or free it, so a second object of the process
// that asked for one would take away the buffers the first one's host writes.
AsioDirectSound* g_bufferOwner;

} // namespace

void AsioProcessStateForget()
{
    g_bufferOwner = NULL;
    AsioStatusViewsForget();
}

ASIOBool AsioDirectSound::init(void* sysHandle)
{
    if (Initialized) {
        SysHandle = (HWND)sysHandle;
        return ASIOTrue;
    }
    if (!Client.MakeList() || Client.OpenDevices() == 0) {
        goto failure;
    }
    if (Client.QueryBusy() != 0) {
        Client.CloseDevices();
        goto failure;
    }
    Client.MapAsioStatusBlock(1);
    Initialized = 1;
    Client.DriverBufferSize = Client.GetBufferSize();
    SampleRate = Client.StatusBlockView ? (double)Client.StatusBlockView->SampleRate : 0.0;
    OutputChannels = (SHORT)(ASIO_OUTPUTS_PER_DEVICE * Client.Count());
    InputChannels = (SHORT)(ASIO_INPUTS_PER_DEVICE * Client.Count());
    RequestedRate = 44100;
    SysHandle = (HWND)sysHandle;
    return ASIOTrue;

failure:
    Client.FreeList();
    Initialized = 0;
    strcpy(ErrorText, J62ASIO_DRIVER_NAME "ASIO Open Fails");
    return ASIOFalse;
}

void AsioDirectSound::getDriverName(char* name)
{
    if (name) {
        strcpy(name, J62ASIO_DRIVER_NAME);
    }
}

AsioLong AsioDirectSound::getDriverVersion()
{
    return 2;
}

void AsioDirectSound::getErrorMessage(char* string)
{
    // The host's buffer holds 124 bytes: the text is cut so that it and its zero fit.
    if (string) {
        size_t n = strlen(ErrorText);
        if (n > ASIO_ERROR_MESSAGE_BYTES - 1) {
            n = ASIO_ERROR_MESSAGE_BYTES - 1;
        }
        memcpy(string, ErrorText, n);
        string[n] = 0;
    }
}

ULONG AsioDirectSound::RefreshBufferSize()
{
    ULONG size = Client.GetBufferSize();
    if (size != 0) {
        Client.DriverBufferSize = size;
    }
    RequestResetIfSizeChanged(Client.DriverBufferSize);
    return Client.DriverBufferSize;
}

void AsioDirectSound::RequestResetIfSizeChanged(ULONG driverSize)
{
    if (BuffersCreated && !ResetRequested && driverSize != 0 && (LONG)driverSize != HostBufferSize) {
        ResetRequested = 1;
        AskHost(kAsioResetRequest);
    }
}

void AsioDirectSound::AskHost(AsioLong selector)
{
    ASIOCallbacks* callbacks = Callbacks;
    if (callbacks && callbacks->asioMessage) {
        callbacks->asioMessage(selector, 0, NULL, NULL);
    }
}

ASIOError AsioDirectSound::start()
{
    if (!Initialized || !BuffersCreated) {
        return ASE_NotPresent;
    }
    if (Started || WorkerThread) {
        return ASE_InvalidMode;
    }
    RefreshBufferSize();
    Started = 0;
    SwitchPosition = 0;
    SampleCounter = 0;
    SwitchIndex = LastIndex = 0;
    Switches = ReadySwitches = 0;
    StopRequested = 0;

    ThreadReadyEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
    SwitchEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
    HANDLE worker = NULL;
    if (SwitchEvent) {
        worker = CreateThread(NULL, 4096, AsioThreadProc, this, 0, NULL);
        if (worker) {
            SetThreadPriority(worker, THREAD_PRIORITY_TIME_CRITICAL);
            Client.SelectDevice(0);
            if (Client.SetSwitchEvent(SwitchEvent)) {
                WorkerThread = worker;
            }
        }
    }
    if (worker) {
        if (ThreadReadyEvent) {
            WaitForSingleObject(ThreadReadyEvent, INFINITE);
        }
        if (!WorkerThread) {
            // The event was refused: the worker is ended at once, so nothing is left behind.
            StopRequested = 1;
            SetEvent(SwitchEvent);
            WaitForSingleObject(worker, INFINITE);
            CloseHandle(worker);
        }
    }
    if (ThreadReadyEvent) {
        CloseHandle(ThreadReadyEvent);
        ThreadReadyEvent = NULL;
    }
    if (!WorkerThread && SwitchEvent) {
        CloseHandle(SwitchEvent);
        SwitchEvent = NULL;
    }
    Client.StartStop(1, ActiveInputs, InputMap, ActiveOutputs, OutputMap);
    SwitchTime = timeGetTime();
    Started = 1;
    return ASE_OK;
}

ASIOError AsioDirectSound::stop()
{
    if (!Initialized || !BuffersCreated) {
        return ASE_NotPresent;
    }
    if (!Started) {
        return ASE_InvalidMode;
    }
    Started = 0;
    Client.StartStop(0, ActiveInputs, InputMap, ActiveOutputs, OutputMap);
    if (WorkerThread) {
        StopRequested = 1;
        SetEvent(SwitchEvent);
        WaitForSingleObject(WorkerThread, INFINITE);
        CloseHandle(WorkerThread);
        WorkerThread = NULL;
        CloseHandle(SwitchEvent);
        SwitchEvent = NULL;
        Client.SelectDevice(0);
        Client.SetSwitchEvent(NULL);
    }
    return ASE_OK;
}

ASIOError AsioDirectSound::getChannels(AsioLong* numInputChannels, AsioLong* numOutputChannels)
{
    if (!Initialized) {
        return ASE_NotPresent;
    }
    InputChannels = (SHORT)(ASIO_INPUTS_PER_DEVICE * Client.Count());
    OutputChannels = (SHORT)(ASIO_OUTPUTS_PER_DEVICE * Client.Count());
    if (numInputChannels) {
        *numInputChannels = InputChannels;
    }
    if (numOutputChannels) {
        *numOutputChannels = OutputChannels;
    }
    return ASE_OK;
}

ASIOError AsioDirectSound::getLatencies(AsioLong* inputLatency, AsioLong* outputLatency)
{
    if (!Initialized) {
        return ASE_NotPresent;
    }
    ULONG size = RefreshBufferSize();
    ULONG rate = Client.StatusBlockView ? Client.StatusBlockView->SampleRate : (ULONG)SampleRate;
    ULONG irps = Client.StatusBlockView ? Client.StatusBlockView->IrpNumber : 0;
    Geometry g = EngineGeometry(rate, size, irps);
    // The options add margins of whole buffers beyond what the geometry gives; 1 adds none.
    if (inputLatency) {
        *inputLatency = (AsioLong)g.Input + (InLatency - 1) * (AsioLong)size;
    }
    if (outputLatency) {
        *outputLatency = (AsioLong)g.Output + (OutLatency - 1) * (AsioLong)size;
    }
    return ASE_OK;
}

ASIOError AsioDirectSound::getBufferSize(AsioLong* minSize, AsioLong* maxSize, AsioLong* preferredSize,
                                         AsioLong* granularity)
{
    if (!Initialized) {
        return ASE_NotPresent;
    }
    AsioLong size = (AsioLong)RefreshBufferSize();
    if (minSize) {
        *minSize = size;
    }
    if (maxSize) {
        *maxSize = size;
    }
    if (preferredSize) {
        *preferredSize = size;
    }
    if (granularity) {
        *granularity = 0;
    }
    return ASE_OK;
}

ASIOError AsioDirectSound::canSampleRate(ASIOSampleRate sampleRate)
{
    if (!Initialized) {
        return ASE_NotPresent;
    }
    return SupportedRate(sampleRate) ? ASE_OK : ASE_NoClock;
}

ASIOError AsioDirectSound::getSampleRate(ASIOSampleRate* sampleRate)
{
    if (!Initialized) {
        return ASE_NotPresent;
    }
    SampleRate = Client.StatusBlockView ? (double)Client.StatusBlockView->SampleRate : 0.0;
    if (sampleRate) {
        *sampleRate = SampleRate;
    }
    return ASE_OK;
}

ASIOError AsioDirectSound::setSampleRate(ASIOSampleRate sampleRate)
{
    if (!Initialized) {
        return ASE_NotPresent;
    }
    if (!SupportedRate(sampleRate)) {
        return ASE_NoClock;
    }
    if (sampleRate == SampleRate) {
        return ASE_OK;
    }
    double previous = SampleRate;
    RequestedRate = (LONG)sampleRate;
    if (!Client.SetSampleRateAll((ULONG)RequestedRate)) {
        // Any device refusing is a failure: the devices that took the rate go back, and the
        // object stays at the rate the devices run at.
        if (previous != 0.0) {
            Client.SetSampleRateAll((ULONG)previous);
        }
        SampleRate = Client.StatusBlockView ? (double)Client.StatusBlockView->SampleRate : previous;
        SetErrorMessage("Sample Rate Can't change to %dKhz\nPlease setup by audio panel", (int)RequestedRate);
        return ASE_NoClock;
    }
    SampleRate = sampleRate;
    if (Callbacks && Callbacks->sampleRateDidChange) {
        Callbacks->sampleRateDidChange(SampleRate);
    }
    return ASE_OK;
}

ASIOError AsioDirectSound::getClockSources(ASIOClockSource* clocks, AsioLong* numSources)
{
    if (clocks) {
        clocks->index = 0;
        clocks->associatedChannel = 0;
        clocks->associatedGroup = 0;
        clocks->isCurrentSource = ASIOTrue;
        strcpy(clocks->name, "QVD J62 Clock");
    }
    if (numSources) {
        *numSources = 1;
    }
    return ASE_OK;
}

ASIOError AsioDirectSound::setClockSource(AsioLong reference)
{
    return reference == 0 ? ASE_OK : ASE_InvalidParameter;
}

ASIOError AsioDirectSound::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp)
{
    if (!Initialized) {
        return ASE_NotPresent;
    }
    if (sPos) {
        sPos->hi = 0;
        sPos->lo = SwitchPosition != 0 ? SwitchPosition - (ULONG)HostBufferSize : 0;
    }
    if (tStamp) {
        ULONGLONG ns = (ULONGLONG)SwitchTime * 1000000ULL;
        tStamp->hi = (AsioULong)(ns >> 32);
        tStamp->lo = (AsioULong)(ns & 0xFFFFFFFFULL);
    }
    return ASE_OK;
}

ASIOError AsioDirectSound::getChannelInfo(ASIOChannelInfo* info)
{
    if (!Initialized) {
        return ASE_NotPresent;
    }
    if (!info || info->channel < 0) {
        return ASE_InvalidParameter;
    }
    info->isActive = ASIOTrue;
    info->channelGroup = 0;
    info->type = ASIOSTInt32LSB;
    if (info->channel >= (info->isInput ? InputChannels : OutputChannels)) {
        return ASE_InvalidParameter;
    }
    AsioLong c = info->channel;
    char name[64];
    if (c % 2 == 0) {
        snprintf(name, sizeof(name), "%s %d/%d:L", "QVD J62", (int)(c + 1), (int)(c + 2));
    } else {
        snprintf(name, sizeof(name), "%s %d/%d:R", "QVD J62", (int)c, (int)(c + 1));
    }
    strncpy(info->name, name, sizeof(info->name) - 1);
    info->name[sizeof(info->name) - 1] = 0;
    return ASE_OK;
}

void AsioDirectSound::ReleaseBuffers()
{
    for (LONG k = 0; k < ActiveInputs; k++) {
        InputBuffers[k] = NULL;
        Client.SetChannelBuffer(DIR_IN, InputMap[k], 0, NULL);
        Client.SetChannelBuffer(DIR_IN, InputMap[k], 1, NULL);
    }
    for (LONG k = 0; k < ActiveOutputs; k++) {
        OutputBuffers[k] = NULL;
        Client.SetChannelBuffer(DIR_OUT, OutputMap[k], 0, NULL);
        Client.SetChannelBuffer(DIR_OUT, OutputMap[k], 1, NULL);
    }
    ActiveInputs = ActiveOutputs = 0;
    AsioProcessLock();
    if (SharedBuffer) {
        Client.AllocSharedBuffer(&SharedBuffer, 0);
        SharedBuffer = NULL;
    }
    if (g_bufferOwner == this) {
        g_bufferOwner = NULL;
    }
    AsioProcessUnlock();
}

// The host's list fits the channels and the block: each channel number exists, no direction
// has more entries than channels, and every region lies inside the block.
ASIOError AsioDirectSound::CheckBufferInfos(const ASIOBufferInfo* bufferInfos, AsioLong numChannels,
                                            AsioLong bufferSize, ULONG driverSize) const
{
    if (numChannels < 0 || (numChannels > 0 && !bufferInfos)) {
        return ASE_InvalidParameter;
    }
    LONG inputs = 0;
    LONG outputs = 0;
    for (AsioLong i = 0; i < numChannels; i++) {
        const ASIOBufferInfo* entry = &bufferInfos[i];
        bool input = entry->isInput != ASIOFalse;
        LONG limit = input ? InputChannels : OutputChannels;
        LONG* active = input ? &inputs : &outputs;
        ULONG64 end = ((ULONG64)i + 1) * 2 * (ULONG64)bufferSize * 4;
        if (entry->channelNum < 0 || entry->channelNum >= limit || *active >= limit ||
            end > (ULONG64)driverSize * 80 * (ULONG64)Client.Count()) {
            return ASE_InvalidParameter;
        }
        (*active)++;
    }
    return ASE_OK;
}

ASIOError AsioDirectSound::createBuffers(ASIOBufferInfo* bufferInfos, AsioLong numChannels, AsioLong bufferSize,
                                         ASIOCallbacks* callbacks)
{
    CreateListener();
    if (!Initialized) {
        DestroyListener();
        return ASE_NotPresent;
    }
    // A refused call changes nothing: the buffers the host holds stay as they are.
    ULONG driverSize = RefreshBufferSize();
    ASIOError refusal = bufferSize != (AsioLong)driverSize
                            ? ASE_InvalidMode
                            : CheckBufferInfos(bufferInfos, numChannels, bufferSize, driverSize);
    AsioProcessLock();
    if (refusal == ASE_OK && g_bufferOwner != NULL && g_bufferOwner != this) {
        // Another object of this process streams through the driver's one shared buffer.
        refusal = ASE_NoMemory;
    }
    AsioProcessUnlock();
    if (refusal != ASE_OK) {
        if (!BuffersCreated) {
            DestroyListener();
        }
        return refusal;
    }
    // Buffers of an earlier call are disposed of first, so none is orphaned.
    if (BuffersCreated) {
        disposeBuffers();
        CreateListener();
    }
    BuffersCreated = 0;
    ResetRequested = 0;
    Callbacks = callbacks;
    AskHost(kAsioEngineVersion);

    memset(&AsioTime, 0, sizeof(AsioTime));
    AsioTime.timeInfo.sampleRate = SampleRate;
    AsioTime.timeCode.speed = 1.0;
    TimeInfoMode = 0;
    if (Callbacks && Callbacks->asioMessage && Callbacks->asioMessage(kAsioSupportsTimeInfo, 0, NULL, NULL) == 1) {
        TimeInfoMode = 1;
    }

    ActiveInputs = ActiveOutputs = 0;
    HostBufferSize = bufferSize;
    for (int i = 0; i < ASIO_MAX_CHANNELS; i++) {
        InputMap[i] = OutputMap[i] = -1;
    }
    SharedBuffer = NULL;
    AsioProcessLock();
    BOOL granted = g_bufferOwner == NULL && Client.AllocSharedBuffer(&SharedBuffer, driverSize * 80) && SharedBuffer;
    if (granted) {
        g_bufferOwner = this;
    }
    AsioProcessUnlock();
    if (!granted) {
        SharedBuffer = NULL;
        Callbacks = NULL;
        DestroyListener();
        return ASE_NoMemory;
    }
    for (AsioLong i = 0; i < numChannels; i++) {
        ASIOBufferInfo* entry = &bufferInfos[i];
        bool input = entry->isInput != ASIOFalse;
        PUCHAR region = (PUCHAR)SharedBuffer + (SIZE_T)i * 2 * (SIZE_T)bufferSize * 4;
        if (input) {
            InputMap[ActiveInputs] = entry->channelNum;
            InputBuffers[ActiveInputs] = region;
        } else {
            OutputMap[ActiveOutputs] = entry->channelNum;
            OutputBuffers[ActiveOutputs] = region;
        }
        entry->buffers[0] = region;
        entry->buffers[1] = region + (SIZE_T)bufferSize * 4;
        ULONG direction = input ? DIR_IN : DIR_OUT;
        Client.SetChannelBuffer(direction, entry->channelNum, 0, entry->buffers[0]);
        Client.SetChannelBuffer(direction, entry->channelNum, 1, entry->buffers[1]);
        if (input) {
            ActiveInputs++;
        } else {
            ActiveOutputs++;
        }
    }
    Client.SetSampleRateAll((ULONG)SampleRate);
    BuffersCreated = 1;
    return ASE_OK;
}

ASIOError AsioDirectSound::disposeBuffers()
{
    if (!Initialized) {
        return ASE_NotPresent;
    }
    if (!BuffersCreated) {
        return ASE_InvalidMode;
    }
    if (Started) {
        stop();
    }
    ReleaseBuffers();
    BuffersCreated = 0;
    // The host may free its callbacks once its buffers are gone.
    Callbacks = NULL;
    DestroyListener();
    return ASE_OK;
}

ASIOError AsioDirectSound::future(AsioLong selector, void* opt)
{
    switch (selector) {
    case kAsioEnableTimeCodeRead:
    case kAsioDisableTimeCodeRead:
    case kAsioSetInputMonitor:
        return ASE_SUCCESS;
    default:
        return ASE_NotPresent;
    }
}

ASIOError AsioDirectSound::outputReady()
{
    if (!UseOutReady || Client.Count() == 0) {
        return ASE_NotPresent;
    }
    if (!OutputReadyArmed) {
        OutputReadyArmed = 1;
        return ASE_OK;
    }
    // Each call answers the oldest switch the host has not answered: normally the last one
    // (LastIndex), but a host that finishes a half just after the worker has handed it the
    // next one still names the half it filled. A host more than one switch behind is taken
    // at the last switch.
    LONG switches = Switches;
    ULONG half = (ULONG)LastIndex;
    if (switches > 0) {
        if (ReadySwitches + 2 < switches) {
            ReadySwitches = switches - 1;
        }
        if (ReadySwitches < switches) {
            half = (ULONG)ReadySwitches & 1;
            ReadySwitches++;
        }
    }
    Client.OutputReady(half, 1);
    return ASE_OK;
}
