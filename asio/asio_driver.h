// AsioDirectSound: the J62's ASIO driver object. IASIO's table comes first, then the COM base
// CUnknown. The object keeps all of its state itself (device client, worker, listener), so a
// host that creates a second object (to probe drivers) never moves one object's worker, dialog
// or listener onto the other, and no object frees another's device list.
#pragma once
#include "asio_client.h"
#include "com_glue.h"
#include "iasio.h"

#define ASIO_MAX_CHANNELS 64
#define ASIO_ERROR_TEXT_CHARS 128

class AsioDirectSound : public IASIO, public CUnknown {
public:
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

    // IUnknown of IASIO: the controlling object's.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IASIO, in slot order.
    ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    AsioLong getDriverVersion() override;
    void getErrorMessage(char* string) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(AsioLong* numInputChannels, AsioLong* numOutputChannels) override;
    ASIOError getLatencies(AsioLong* inputLatency, AsioLong* outputLatency) override;
    ASIOError getBufferSize(AsioLong* minSize, AsioLong* maxSize, AsioLong* preferredSize,
                            AsioLong* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, AsioLong* numSources) override;
    ASIOError setClockSource(AsioLong reference) override;
    ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, AsioLong numChannels, AsioLong bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(AsioLong selector, void* opt) override;
    ASIOError outputReady() override;

    void SetErrorMessage(const char* format, ...);

    // Options (registry), read at construction and by the settings dialog.
    void ReadOptions();
    void WriteOptions();

    // The worker (asio_worker.cpp).
    static DWORD WINAPI AsioThreadProc(LPVOID parameter);
    void BufferSwitch();

    // The device-removal listener (asio_listener.cpp).
    void CreateListener();
    void DestroyListener();
    void OnDeviceRemoved();

    // Fields, in the order of the design.
    LONG Initialized;
    LONG BuffersCreated;
    volatile LONG Started;
    ASIOCallbacks* Callbacks;
    ULONG SwitchPosition;
    ULONG SwitchTime;
    ULONG SampleCounter;
    LONG HostBufferSize;
    LONG ActiveInputs;
    LONG ActiveOutputs;
    SHORT InputChannels;
    SHORT OutputChannels;
    PVOID InputBuffers[ASIO_MAX_CHANNELS];
    PVOID OutputBuffers[ASIO_MAX_CHANNELS];
    LONG InputMap[ASIO_MAX_CHANNELS];
    LONG OutputMap[ASIO_MAX_CHANNELS];
    LONG SwitchIndex;
    LONG LastIndex;
    char ErrorText[ASIO_ERROR_TEXT_CHARS];
    double SampleRate;
    LONG RequestedRate;
    ASIOTime AsioTime;
    LONG TimeInfoMode;
    LONG OutputReadyArmed;
    UINT TimerPeriod;
    PVOID SharedBuffer;
    HWND SysHandle;
    LONG ProcessNow;
    LONG UseOutReady;
    LONG OutLatency;
    LONG InLatency;
    HANDLE ThreadReadyEvent;

    // What the design keeps process-wide, here per object.
    AsioDeviceClient Client;
    HANDLE SwitchEvent;
    HANDLE WorkerThread;
    HANDLE MmcssTask;
    volatile LONG StopRequested;
    HWND ListenerWindow;
    HDEVNOTIFY ListenerNotification;
    DWORD ListenerThreadId;
    // A reset was asked of the host for the buffer size it has (asked once per buffers).
    LONG ResetRequested;
    // Buffer switches handed to the host since start (written by the worker alone), and the
    // switches the host has answered with outputReady.
    volatile LONG Switches;
    LONG ReadySwitches;

private:
    explicit AsioDirectSound(IUnknown* outer);
    ~AsioDirectSound() override;

    // The driver's buffer size read again; asks the host to reset when it no longer matches
    // the buffers the host has.
    ULONG RefreshBufferSize();
    void RequestResetIfSizeChanged(ULONG driverSize);
    // Detaches the registered halves and frees the shared buffer (disposeBuffers from step 3).
    void ReleaseBuffers();
    ASIOError CheckBufferInfos(const ASIOBufferInfo* bufferInfos, AsioLong numChannels, AsioLong bufferSize,
                               ULONG driverSize) const;
    void AskHost(AsioLong selector);
};

// What the driver objects of the process share is forgotten (the DLL is attached or detached).
void AsioProcessStateForget();

// Listener windows of the DLL that still exist (the DLL stays loaded while one does).
LONG AsioListenerWindows();
// The DLL goes: the listener's class is withdrawn.
void AsioListenerUnregisterClass();
