// The worker thread: the device driver signals the switch event after every completed capture
// half, and the worker calls the host for the half it is to process next. It runs at
// time-critical priority, in the scheduler's "Pro Audio" task when avrt.dll offers it.
#include "asio_driver.h"

#include <avrt.h>
#include <mmsystem.h>

namespace {

typedef HANDLE(WINAPI* AvSetMmThreadCharacteristicsAFn)(LPCSTR, LPDWORD);
typedef BOOL(WINAPI* AvSetMmThreadPriorityFn)(HANDLE, AVRT_PRIORITY);
typedef BOOL(WINAPI* AvRevertMmThreadCharacteristicsFn)(HANDLE);

template <typename T>
T Lookup(HMODULE module, const char* name)
{
    return module ? reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name))) : NULL;
}

} // namespace

DWORD WINAPI AsioDirectSound::AsioThreadProc(LPVOID parameter)
{
    AsioDirectSound* self = static_cast<AsioDirectSound*>(parameter);
    HANDLE switchEvent = self->SwitchEvent;

    HMODULE avrt = LoadLibraryA("avrt.dll");
    AvSetMmThreadCharacteristicsAFn join = Lookup<AvSetMmThreadCharacteristicsAFn>(avrt, "AvSetMmThreadCharacteristicsA");
    AvSetMmThreadPriorityFn prioritise = Lookup<AvSetMmThreadPriorityFn>(avrt, "AvSetMmThreadPriority");
    if (join && prioritise) {
        DWORD taskIndex = 0;
        self->MmcssTask = join("Pro Audio", &taskIndex);
        if (self->MmcssTask) {
            prioritise(self->MmcssTask, AVRT_PRIORITY_HIGH);
        }
    }

    if (self->ThreadReadyEvent) {
        SetEvent(self->ThreadReadyEvent);
    }

    for (;;) {
        DWORD result = WaitForSingleObject(switchEvent, INFINITE);
        if (self->StopRequested) {
            break;
        }
        if (result == WAIT_OBJECT_0 && self->Started) {
            self->BufferSwitch();
        }
        if (self->StopRequested) {
            break;
        }
        // A signal while start is still under way is ignored; the worker waits again.
    }

    AvRevertMmThreadCharacteristicsFn revert =
        Lookup<AvRevertMmThreadCharacteristicsFn>(avrt, "AvRevertMmThreadCharacteristics");
    if (revert && self->MmcssTask) {
        revert(self->MmcssTask);
    }
    self->MmcssTask = NULL;
    if (avrt) {
        FreeLibrary(avrt);
    }
    return 0;
}

void AsioDirectSound::BufferSwitch()
{
    SwitchTime = timeGetTime();
    SwitchPosition = SampleCounter;
    LastIndex = SwitchIndex;
    Switches = Switches + 1;
    ASIOCallbacks* callbacks = Callbacks;
    PCTL_STATUS_BLOCK status = Client.StatusBlockView;

    // The panel changed the buffer size under the host's buffers: ask the host to reset.
    if (status) {
        RequestResetIfSizeChanged(status->BufferSize);
    }
    if (callbacks) {
        if (TimeInfoMode == 1 && callbacks->bufferSwitchTimeInfo) {
            AsioTime.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
            ULONGLONG ns = (ULONGLONG)SwitchTime * 1000000ULL;
            AsioTime.timeInfo.systemTime.hi = (AsioULong)(ns >> 32);
            AsioTime.timeInfo.systemTime.lo = (AsioULong)(ns & 0xFFFFFFFFULL);
            AsioTime.timeInfo.samplePosition.hi = 0;
            AsioTime.timeInfo.samplePosition.lo = SwitchPosition;
            if (AsioTime.timeInfo.sampleRate != SampleRate) {
                AsioTime.timeInfo.flags |= kSampleRateChanged;
                AsioTime.timeInfo.sampleRate = SampleRate;
            }
            callbacks->bufferSwitchTimeInfo(&AsioTime, SwitchIndex, ProcessNow);
        } else if (callbacks->bufferSwitch) {
            callbacks->bufferSwitch(SwitchIndex, ProcessNow);
        }
    }
    SwitchIndex = 1 - SwitchIndex;
    SampleCounter += (ULONG)HostBufferSize;
    if (Started && status) {
        status->AsioWatchdog = 0;
    }
}
