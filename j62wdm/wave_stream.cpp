// CMiniportWavePciStream: the period ring, the copy between mappings and ring in 16-, 24- and
// 32-bit samples, positions, framing, revocation and the state transitions with their
// direct-call commands.
//
// Locking. Service and MappingAvailable run at DISPATCH_LEVEL, possibly on another CPU while the
// client's state calls run at PASSIVE_LEVEL. `Lock` guards everything both sides touch: Ring and
// its sizes, Running as the data path sees it, the ring and client offsets with the split
// sample, the period counters and the current mapping. The data path takes it before it looks
// at Running or the ring and holds it for the whole copy (and the silencing of the ring). The
// state calls change Running and the ring only under it, and send their direct-call commands
// outside it (the USB audio driver's commands wait on its engine): StopHardware clears Running
// before the engine stops, STOP takes the ring out under the lock and frees it after, so a
// Service that got in first has finished with the ring and one that comes later finds none.
#include "wave_stream.h"

NTSTATUS CreateMiniportWavePciStream(CMiniportWavePciStream** Stream, PUNKNOWN OuterUnknown, POOL_TYPE PoolType)
{
    CMiniportWavePciStream* stream = new (PoolType, TAG_PORTCLASS_OBJECT) CMiniportWavePciStream(OuterUnknown);
    *Stream = stream;
    if (stream == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    stream->AddRef();
    return STATUS_SUCCESS;
}

NTSTATUS STDMETHODCALLTYPE CMiniportWavePciStream::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface)
{
    if (IsEqualGUIDAligned(InterfaceId, IID_IUnknown) || IsEqualGUIDAligned(InterfaceId, IID_IMiniportWavePciStream)) {
        *Interface = (PVOID)(PMINIPORTWAVEPCISTREAM)this;
        ((PUNKNOWN)*Interface)->AddRef();
        return STATUS_SUCCESS;
    }
    *Interface = NULL;
    return STATUS_INVALID_PARAMETER;
}

// The engine channels of the stream: a stereo pair (Sno 0 to 2) owns two channels of the
// device, so a stream with more channels plays and records only its first two there.
ULONG CMiniportWavePciStream::EngineChannels() const
{
    return Sno < 3 ? Smaller(Channels, 2) : Channels;
}

VOID CMiniportWavePciStream::ComputeSizes(ULONG Frames)
{
    HalfBytes = Channels * Frames * 4;
    RingBytes = 2 * HalfBytes;
    PeriodBytes = Channels * BytesPerSample * Frames;
}

NTSTATUS CMiniportWavePciStream::Init(CMiniportWavePci* Miniport_, PPORTWAVEPCISTREAM PortStream_, ULONG Sno_,
                                      ULONG Pin_, BOOLEAN Capture_, PKSDATAFORMAT DataFormat,
                                      PSERVICEGROUP* OutServiceGroup)
{
    Miniport = Miniport_;
    Miniport->AddRef();
    PWAVEFORMATEX wave = WaveFormatOf(DataFormat);
    Channels = wave->nChannels;
    BytesPerSample = wave->wBitsPerSample / 8;
    ComputeSizes(Miniport->UsbGetPeriodFrames());
    PortStream = PortStream_;
    PortStream->AddRef();
    Pin = Pin_;
    Capture = Capture_ ? 1 : 0;
    Sno = Sno_;
    SampleRate = wave->nSamplesPerSec;
    KeInitializeSpinLock(&Lock);

    NTSTATUS status = SetFormat(DataFormat);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = PcNewServiceGroup(&ServiceGroup, NULL);
    if (!NT_SUCCESS(status)) {
        ServiceGroup = NULL;
        return status;
    }
    *OutServiceGroup = ServiceGroup;
    ServiceGroup->AddRef();
    MappingSequence = 0;
    MappingBytes = 0;
    Attached = 0;
    CompletedBytes = 0;
    ServiceCount = 0;
    PeriodProgress = 0;
    TotalClientBytes = 0;
    RingOffset = 0;
    ClientOffset = 0;
    SampleByte = 0;
    SplitSample = 0;
    return STATUS_SUCCESS;
}

CMiniportWavePciStream::~CMiniportWavePciStream()
{
    if (Running) {
        StopHardware();
    }
    // The USB audio driver must not touch the ring once it is freed.
    DetachRing();
    FreeRing();
    if (Miniport != NULL) {
        Miniport->ServiceGroups[Capture][Pin] = NULL;
    }
    if (ServiceGroup != NULL) {
        ServiceGroup->Release();
        ServiceGroup = NULL;
    }
    if (Miniport != NULL) {
        if (HoldsRate) {
            Miniport->ReleaseStreamRate();
        }
        Miniport->StreamOpen[Capture][Pin] = FALSE;
        Miniport->Release();
        Miniport = NULL;
    }
    if (PortStream != NULL) {
        PortStream->Release();
        PortStream = NULL;
    }
}

// ---------------------------------------------------------------------------------------------
// Format and state

NTSTATUS STDMETHODCALLTYPE CMiniportWavePciStream::SetFormat(PKSDATAFORMAT DataFormat)
{
    if (Running) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    PWAVEFORMATEX wave = WaveFormatOf(DataFormat);
    if (wave == NULL) {
        DPRINT("[SetFormat] ValidateFormat Fail *************\n");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    ULONG rate = Miniport->UsbQuerySampleRate(wave->nSamplesPerSec);
    Miniport->GeneratePinCapsChangeEvents();
    // The device cannot switch to another rate while other streams of it run (or the rate is
    // locked): a stream of either direction at another rate is refused.
    if (rate != wave->nSamplesPerSec) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (!NT_SUCCESS(Miniport->ValidateFormat(DataFormat))) {
        DPRINT("[SetFormat] ValidateFormat Fail *************\n");
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Nor while another open stream of the device, in any state, holds another rate.
    ULONG heldRate = SampleRate;
    if (!Miniport->HoldStreamRate(wave->nSamplesPerSec, HoldsRate)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    ULONG encoded = 0;
    ULONG tag = DataFormat->SubFormat.Data1 & 0xFFFF;
    if (tag == WAVE_FORMAT_DOLBY_AC3_SPDIF || tag == WAVE_FORMAT_WMASPDIF || tag == 8) {
        encoded = 1;
    }
    // The device's refusal (a locked rate) is the format's: the current one stays.
    NTSTATUS status =
        Miniport->UsbSetFormat(Sno, wave->nSamplesPerSec, wave->nChannels, wave->wBitsPerSample, encoded, Capture);
    if (!NT_SUCCESS(status)) {
        if (HoldsRate) {
            Miniport->HoldStreamRate(heldRate, TRUE);
        } else {
            Miniport->ReleaseStreamRate();
        }
        return status;
    }
    HoldsRate = TRUE;
    ULONG frames = Channels != 0 ? HalfBytes / (Channels * 4) : 0;
    SampleRate = wave->nSamplesPerSec;
    Channels = wave->nChannels;
    BytesPerSample = wave->wBitsPerSample / 8;
    ComputeSizes(frames);
    return status;
}

VOID CMiniportWavePciStream::AttachRing()
{
    Miniport->UsbRegisterNotify(Capture, Pin, TRUE);
    Miniport->UsbAttachBuffer(Capture, Sno, Pin, EngineChannels(), Ring, HalfBytes, Channels);
    AttachedChannels = EngineChannels();
    Attached = 1;
}

// Withdraws the callback and the ring, with the channel count it was attached with.
VOID CMiniportWavePciStream::DetachRing()
{
    if (!Attached) {
        return;
    }
    Miniport->UsbRegisterNotify(Capture, Pin, FALSE);
    Miniport->UsbAttachBuffer(Capture, Sno, Pin, AttachedChannels, NULL, 0, 0);
    Attached = 0;
}

// Takes the ring away from the data path, then frees it.
VOID CMiniportWavePciStream::FreeRing()
{
    KIRQL irql;
    KeAcquireSpinLock(&Lock, &irql);
    PUCHAR ring = Ring;
    Ring = NULL;
    KeReleaseSpinLock(&Lock, irql);
    if (ring != NULL) {
        ExFreePool(ring);
    }
}

NTSTATUS STDMETHODCALLTYPE CMiniportWavePciStream::SetState(KSSTATE State)
{
    KIRQL irql;
    switch (State) {
    case KSSTATE_RUN: {
        ULONG frames = Miniport->UsbGetPeriodFrames();
        if (frames == 0) {
            // No period: nothing could be copied and positions would divide by zero.
            return STATUS_DEVICE_NOT_READY;
        }
        // The device's rate changed while the stream was stopped (the panel or ASIO): the stream
        // does not run at a rate its format does not say.
        if (!Running && Miniport->UsbQuerySampleRate(0) != SampleRate) {
            return STATUS_INVALID_DEVICE_STATE;
        }
        ULONG ringBytes = 2 * Channels * frames * 4;
        if (Ring != NULL && ringBytes != LastRingBytes) {
            DetachRing();
            FreeRing();
        }
        PUCHAR fresh = NULL;
        if (Ring == NULL) {
            fresh = (PUCHAR)ExAllocatePool(NonPagedPool, ringBytes); // period buffers are untagged
            if (fresh == NULL) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
        }
        KeAcquireSpinLock(&Lock, &irql);
        ComputeSizes(frames);
        if (fresh != NULL) {
            Ring = fresh;
            if (RingBytes != LastRingBytes) {
                RingOffset = 0;
            }
            LastRingBytes = RingBytes;
        }
        RtlZeroMemory(Ring, RingBytes);
        // The engine restarts the stream's channels at half 0: so does the ring.
        if (!Running) {
            ResetRingPosition();
        }
        BOOLEAN running = Running != 0;
        KeReleaseSpinLock(&Lock, irql);
        AttachRing();
        if (running) {
            return STATUS_SUCCESS;
        }
        if (!Capture) {
            CopyPeriod();
        }
        StartHardware();
        return STATUS_SUCCESS;
    }
    case KSSTATE_ACQUIRE:
    case KSSTATE_PAUSE:
        StopHardware();
        if (Capture) {
            KeAcquireSpinLock(&Lock, &irql);
            MappingSequence = 0;
            CompletedBytes = 0;
            PeriodProgress = 0;
            TotalClientBytes = 0;
            ResetRingPosition();
            KeReleaseSpinLock(&Lock, irql);
        }
        return STATUS_SUCCESS;
    case KSSTATE_STOP:
        DetachRing();
        FreeRing();
        StopHardware();
        KeAcquireSpinLock(&Lock, &irql);
        PeriodProgress = 0;
        TotalClientBytes = 0;
        ResetRingPosition();
        KeReleaseSpinLock(&Lock, irql);
        return STATUS_SUCCESS;
    default:
        return STATUS_SUCCESS;
    }
}

// The ring and the client restart at half 0 in the same place of a frame: the client's next
// byte keeps its channel and a sample split across mappings stays whole (render writes it to its
// slot once complete; capture has read its slot already and goes on with the next). The period
// in progress is the frame begun. Caller holds Lock.
VOID CMiniportWavePciStream::ResetRingPosition()
{
    ULONG frameBytes = Channels * BytesPerSample;
    ULONG phase = frameBytes != 0 ? ClientOffset % frameBytes : 0;
    ULONG sample = BytesPerSample != 0 ? phase / BytesPerSample : 0;
    if (Capture && SampleByte != 0) {
        sample++;
    }
    RingOffset = 4 * sample;
    ClientOffset = phase;
    PeriodProgress = phase;
}

// A capture stream keeps a mapping it had begun: the client's buffer goes on filling where it
// stopped, in the same place of the frame.
VOID CMiniportWavePciStream::StartHardware()
{
    Miniport->UsbStartStream(Capture, Sno, Pin, EngineChannels());
    KIRQL irql;
    KeAcquireSpinLock(&Lock, &irql);
    Running = 1;
    KeReleaseSpinLock(&Lock, irql);
    Miniport->ServiceGroups[Capture][Pin] = ServiceGroup;
}

VOID CMiniportWavePciStream::StopHardware()
{
    KIRQL irql;
    KeAcquireSpinLock(&Lock, &irql);
    ULONG wasRunning = Running;
    Running = 0;
    KeReleaseSpinLock(&Lock, irql);
    if (wasRunning) {
        Miniport->UsbRegisterNotify(Capture, Pin, FALSE);
        Miniport->UsbStopStream(Capture, Sno, Pin, EngineChannels());
    }
}

VOID CMiniportWavePciStream::ResetStream()
{
    if (Running) {
        StopHardware();
    }
    KIRQL irql;
    KeAcquireSpinLock(&Lock, &irql);
    MappingBytes = 0;
    CompletedBytes = 0;
    ServiceCount = 0;
    KeReleaseSpinLock(&Lock, irql);
}

// Port class takes back the mappings it names, possibly at DISPATCH_LEVEL. The engine keeps
// running with the ring attached (its commands wait on a mutex and are not sent from here): the
// stream forgets the revoked mapping and its counters and begins its current period again at
// the start of the half it was working on, so that it stays in turn with the engine.
NTSTATUS STDMETHODCALLTYPE CMiniportWavePciStream::RevokeMappings(PVOID FirstTag, PVOID LastTag,
                                                                  PULONG MappingsRevoked)
{
    KIRQL irql;
    KeAcquireSpinLock(&Lock, &irql);
    MappingBytes = 0;
    CompletedBytes = 0;
    ServiceCount = 0;
    PeriodProgress = 0;
    ClientOffset = 0;
    SampleByte = 0;
    SplitSample = 0;
    RingOffset = HalfBytes != 0 ? (RingOffset / HalfBytes) * HalfBytes : 0;
    if (Ring != NULL && HalfBytes != 0) {
        RtlZeroMemory(Ring + RingOffset, HalfBytes);
    }
    KeReleaseSpinLock(&Lock, irql);
    *MappingsRevoked = 1;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// The data path

void STDMETHODCALLTYPE CMiniportWavePciStream::Service()
{
    KIRQL irql;
    KeAcquireSpinLock(&Lock, &irql);
    if (Running && Ring != NULL) {
        ServiceCount++;
        if (!Capture || ServiceCount > 2) {
            ULONG64 before = TotalClientBytes;
            CopyPeriodLocked();
            if (TotalClientBytes == before) {
                RtlZeroMemory(Ring, RingBytes);
            }
        }
    }
    KeReleaseSpinLock(&Lock, irql);
}

void STDMETHODCALLTYPE CMiniportWavePciStream::MappingAvailable()
{
    KIRQL irql;
    KeAcquireSpinLock(&Lock, &irql);
    if (Running) {
        CopyPeriodLocked();
    }
    KeReleaseSpinLock(&Lock, irql);
}

NTSTATUS CMiniportWavePciStream::CopyPeriod()
{
    KIRQL irql;
    KeAcquireSpinLock(&Lock, &irql);
    NTSTATUS status = CopyPeriodLocked();
    KeReleaseSpinLock(&Lock, irql);
    return status;
}

NTSTATUS CMiniportWavePciStream::CopyPeriodLocked()
{
    if (Ring == NULL || PeriodBytes == 0) {
        return STATUS_DEVICE_NOT_READY;
    }
    NTSTATUS status = STATUS_SUCCESS;
    for (;;) {
        if (MappingBytes != 0) {
            ULONG n = CopySamples(MappingVirtual, MappingBytes);
            PeriodProgress += n;
            MappingBytes -= n;
            if (MappingBytes == 0) {
                PortStream->ReleaseMapping(&MappingSequence);
                MappingSequence++;
            } else {
                MappingVirtual += n;
                MappingPhysical.QuadPart += n;
            }
        }
        if (PeriodProgress >= PeriodBytes) {
            PeriodProgress -= PeriodBytes;
            RingOffset %= RingBytes;
            CompletedBytes += PeriodBytes;
            break;
        }
        ULONG flags = 0;
        PVOID virtualAddress = NULL;
        ULONG bytes = 0;
        status = PortStream->GetMapping(&MappingSequence, &MappingPhysical, &virtualAddress, &bytes, &flags);
        if (!NT_SUCCESS(status)) {
            break;
        }
        MappingVirtual = (PUCHAR)virtualAddress;
        MappingBytes = bytes;
        if (bytes == 0) {
            PortStream->ReleaseMapping(&MappingSequence);
            MappingSequence++;
        }
    }
    return status;
}

// A client sample in its slot: 16 bits in the upper half with the lower half 0, 24 bits in bytes
// 1 to 3 (byte 0 untouched), 32 bits in all four.
VOID CMiniportWavePciStream::WriteSample(PUCHAR Slot, const UCHAR* Sample) const
{
    if (BytesPerSample == 2) {
        *(PULONG)Slot = ((ULONG)Sample[0] | ((ULONG)Sample[1] << 8)) << 16;
    } else {
        RtlCopyMemory(Slot + 4 - BytesPerSample, Sample, BytesPerSample);
    }
}

VOID CMiniportWavePciStream::ReadSample(PUCHAR Sample, const UCHAR* Slot) const
{
    RtlCopyMemory(Sample, Slot + 4 - BytesPerSample, BytesPerSample);
}

VOID CMiniportWavePciStream::NextSlot()
{
    RingOffset += 4;
    if (RingOffset >= RingBytes) {
        RingOffset = 0;
    }
}

// Moves up to Bytes client bytes, never across a period boundary, between the client buffer and
// the ring at RingOffset. A sample split across two mappings is carried in SplitSample: render
// writes it to its slot once complete, capture reads its slot when it begins. The ring offset
// wraps at the ring's end after every slot. Returns the client bytes used.
ULONG CMiniportWavePciStream::CopySamples(PUCHAR Client, ULONG Bytes)
{
    ULONG n = Smaller(Bytes, PeriodBytes - (ClientOffset % PeriodBytes));
    ULONG done = 0;
    if (BytesPerSample >= 2 && BytesPerSample <= 4) {
        PUCHAR split = (PUCHAR)&SplitSample;
        while (done < n) {
            PUCHAR slot = Ring + RingOffset;
            if (SampleByte == 0 && n - done >= BytesPerSample) {
                if (Capture) {
                    ReadSample(Client + done, slot);
                } else {
                    WriteSample(slot, Client + done);
                }
                done += BytesPerSample;
                NextSlot();
            } else if (Capture) {
                if (SampleByte == 0) {
                    ReadSample(split, slot);
                    NextSlot();
                }
                Client[done++] = split[SampleByte++];
                if (SampleByte == BytesPerSample) {
                    SampleByte = 0;
                }
            } else {
                split[SampleByte++] = Client[done++];
                if (SampleByte == BytesPerSample) {
                    SampleByte = 0;
                    WriteSample(slot, split);
                    NextSlot();
                }
            }
        }
    }
    // Any other sample size copies nothing, but the bytes count as used.
    ClientOffset = (ClientOffset + n) % (2 * PeriodBytes);
    TotalClientBytes += n;
    return n;
}

// ---------------------------------------------------------------------------------------------
// Positions and framing

NTSTATUS STDMETHODCALLTYPE CMiniportWavePciStream::GetPosition(PULONGLONG Position)
{
    ULONG device = Miniport->UsbGetPosition(Capture, Pin);
    if (!Running || PeriodBytes == 0) {
        *Position = 0;
        return STATUS_SUCCESS;
    }
    ULONG64 completed = CompletedBytes;
    ULONG64 base = completed >= PeriodBytes ? completed - PeriodBytes : completed;
    ULONG inPeriod = (ULONG)(Channels * BytesPerSample * device) % PeriodBytes;
    *Position = base + inPeriod;
    return STATUS_SUCCESS;
}

NTSTATUS STDMETHODCALLTYPE CMiniportWavePciStream::NormalizePhysicalPosition(PLONGLONG PhysicalPosition)
{
    if (SampleRate == 0 || Channels == 0) {
        return STATUS_DEVICE_NOT_READY;
    }
    LONGLONG perByte = 10000000LL / (2 * (LONGLONG)Channels);
    *PhysicalPosition = perByte * *PhysicalPosition / (LONGLONG)SampleRate;
    return STATUS_SUCCESS;
}

NTSTATUS STDMETHODCALLTYPE CMiniportWavePciStream::GetAllocatorFraming(PKSALLOCATOR_FRAMING AllocatorFraming)
{
    AllocatorFraming->RequirementsFlags =
        KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY | KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY;
    AllocatorFraming->PoolType = NonPagedPool;
    AllocatorFraming->Frames = 1;
    AllocatorFraming->FrameSize = PeriodBytes;
    AllocatorFraming->FileAlignment = 3; // FILE_LONG_ALIGNMENT
    AllocatorFraming->Reserved = 0;
    return STATUS_SUCCESS;
}
