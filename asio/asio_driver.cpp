// The driver object's life: construction with its registry options and timer resolution,
// QueryInterface by the driver's class identifier, the error text, and the destruction that
// walks back from any state.
#include "asio_driver.h"

#include <mmsystem.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "asio_ids.h"

namespace {

// ReadOptions and WriteOptions pair these names with their values by index, so the order must be
// the same in all three places.
const char* const kOptionNames[4] = {"ProcessNow", "UseOutReady", "OutLatency", "InLatency"};

// One option: open the key with full access, read 4 bytes, close. A failure keeps *value and
// only sets the thread's last error.
void ReadOption(const char* name, LONG* value)
{
    HKEY key = NULL;
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, J62ASIO_OPTIONS_KEY, 0, KEY_ALL_ACCESS, &key);
    if (status != ERROR_SUCCESS) {
        SetLastError((DWORD)status);
        return;
    }
    DWORD data = 0;
    DWORD size = sizeof(data);
    status = RegQueryValueExA(key, name, NULL, NULL, (LPBYTE)&data, &size);
    RegCloseKey(key);
    // The type is not asked for; the size decides. A value shorter than 4 bytes reads without
    // error but is refused here, and since data is a local, the caller's value stays whole.
    if (status != ERROR_SUCCESS || size != sizeof(data)) {
        SetLastError(status != ERROR_SUCCESS ? (DWORD)status : (DWORD)ERROR_INVALID_DATA);
        return;
    }
    *value = (LONG)data;
}

void WriteOption(const char* name, LONG value)
{
    HKEY key = NULL;
    // This opens the key or creates it when absent, so the first save works without any existing
    // options.
    LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, J62ASIO_OPTIONS_KEY, 0, NULL, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, NULL, &key, NULL);
    if (status != ERROR_SUCCESS) {
        SetLastError((DWORD)status);
        return;
    }
    DWORD data = (DWORD)value;
    status = RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE*)&data, sizeof(data));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        SetLastError((DWORD)status);
    }
}

} // namespace

CUnknown* AsioDirectSound::CreateInstance(IUnknown* outer, HRESULT* result)
{
    AsioDirectSound* object = new AsioDirectSound(outer);
    if (!object) {
        if (result) {
            *result = E_OUTOFMEMORY;
        }
        return NULL;
    }
    // CUnknown is the second base, so its address differs from the object's start. The cast makes
    // that adjustment; a plain reinterpretation would hand out IASIO's table instead.
    return static_cast<CUnknown*>(object);
}

AsioDirectSound::AsioDirectSound(IUnknown* outer) : CUnknown(outer)
{
    // The defaults have to be set before ReadOptions, which leaves an option alone when it cannot
    // be read.
    ProcessNow = UseOutReady = OutLatency = InLatency = 1;
    ReadOptions();

    Initialized = BuffersCreated = 0;
    Started = 0;
    Callbacks = NULL;
    SwitchPosition = SwitchTime = SampleCounter = 0;
    HostBufferSize = 0;
    ActiveInputs = ActiveOutputs = 0;
    InputChannels = OutputChannels = 0;
    for (int i = 0; i < ASIO_MAX_CHANNELS; i++) {
        InputBuffers[i] = OutputBuffers[i] = NULL;
        InputMap[i] = OutputMap[i] = 0;
    }
    SwitchIndex = LastIndex = 0;
    SampleRate = 0.0;
    RequestedRate = 0;
    memset(&AsioTime, 0, sizeof(AsioTime));
    TimeInfoMode = 0;
    OutputReadyArmed = 0;
    SharedBuffer = NULL;
    SysHandle = NULL;
    ThreadReadyEvent = NULL;
    SwitchEvent = NULL;
    WorkerThread = NULL;
    MmcssTask = NULL;
    StopRequested = 0;
    ListenerWindow = NULL;
    ListenerNotification = NULL;
    ListenerThreadId = 0;
    ResetRequested = 0;
    Switches = ReadySwitches = 0;

    strcpy(ErrorText, J62ASIO_DRIVER_NAME);

    TimerPeriod = 0;
    TIMECAPS caps;
    if (timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR) {
        // The finest period the timer offers is used, but not below 1 ms nor above its maximum: a
        // minimum of 0 or 1 gives 1. TimerPeriod stays 0 when the capabilities cannot be read,
        // which tells the destructor that there is nothing to end.
        UINT period = caps.wPeriodMin > 1 ? caps.wPeriodMin : 1;
        TimerPeriod = period < caps.wPeriodMax ? period : caps.wPeriodMax;
        timeBeginPeriod(TimerPeriod);
    }
}

AsioDirectSound::~AsioDirectSound()
{
    // The order runs backwards through the set-up: the stream stops before its buffers go, and the
    // buffers go while the devices are still open. After ReleaseDevices the client has no list, so
    // its own destructor finds nothing left to do.
    if (Initialized) {
        if (Started) {
            stop();
        }
        if (BuffersCreated) {
            disposeBuffers();
        }
        Client.ReleaseDevices();
        Initialized = 0;
    }
    // A listener left by a failed or repeated createBuffers.
    DestroyListener();
    if (TimerPeriod) {
        // Windows wants each timeBeginPeriod matched by a timeEndPeriod with the same value, which
        // is why the period is kept in the object.
        timeEndPeriod(TimerPeriod);
        TimerPeriod = 0;
    }
}

void AsioDirectSound::ReadOptions()
{
    // Pointers are passed so that an option that cannot be read keeps its present value, be it the
    // default or one set in the dialog.
    LONG* values[4] = {&ProcessNow, &UseOutReady, &OutLatency, &InLatency};
    for (int i = 0; i < 4; i++) {
        ReadOption(kOptionNames[i], values[i]);
    }
}

void AsioDirectSound::WriteOptions()
{
    LONG values[4] = {ProcessNow, UseOutReady, OutLatency, InLatency};
    for (int i = 0; i < 4; i++) {
        WriteOption(kOptionNames[i], values[i]);
    }
}

HRESULT STDMETHODCALLTYPE AsioDirectSound::QueryInterface(REFIID riid, void** ppv)
{
    // IASIO's three IUnknown methods go to the owner, so that inside an aggregate the outer object
    // answers and counts. The object's own answers are in NonDelegatingQueryInterface.
    return GetOwner()->QueryInterface(riid, ppv);
}

ULONG STDMETHODCALLTYPE AsioDirectSound::AddRef()
{
    return GetOwner()->AddRef();
}

ULONG STDMETHODCALLTYPE AsioDirectSound::Release()
{
    return GetOwner()->Release();
}

HRESULT STDMETHODCALLTYPE AsioDirectSound::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    // ASIO hosts ask for the driver's interface with its class identifier, since IASIO has no
    // identifier of its own. The cast selects the IASIO table, whose slots the host calls.
    if (IsEqualGUID(riid, CLSID_J62Asio)) {
        *ppv = static_cast<IASIO*>(this);
        NonDelegatingAddRef();
        return S_OK;
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

void AsioDirectSound::SetErrorMessage(const char* format, ...)
{
    char message[256];
    va_list args;
    va_start(args, format);
    // The text is formatted into a buffer of its own first; vsnprintf cuts it at 255 characters
    // and ends it with a zero, so strlen below is valid.
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    // The driver name directly followed by the message, cut to the 127 characters that fit.
    size_t prefix = strlen(J62ASIO_DRIVER_NAME);
    // The driver name has 19 characters, so 128 - 1 - 19 leaves room for 108. A message of 200 is
    // cut to 108, and the closing zero lands at index 127, the last of the array.
    size_t room = sizeof(ErrorText) - 1 - prefix;
    size_t length = strlen(message);
    if (length > room) {
        length = room;
    }
    memcpy(ErrorText, J62ASIO_DRIVER_NAME, prefix);
    memcpy(ErrorText + prefix, message, length);
    ErrorText[prefix + length] = 0;
}
