// CMiniportWavePciStream: one open render or capture pin of a wave filter. It owns the period
// ring (two halves of N frames of 32-bit slots) that the USB audio driver reads or writes in
// place, copies one period per period callback between port class's mappings and the ring,
// answers positions, and turns the kernel-streaming states into direct-call commands.
#pragma once
#include "miniport_wavepci.h"

class CMiniportWavePciStream : public IMiniportWavePciStream, public CUnknown {
public:
    explicit CMiniportWavePciStream(PUNKNOWN OuterUnknown) : CUnknown(OuterUnknown) {}
    ~CMiniportWavePciStream() override;

    IMPLEMENT_FORWARDING_UNKNOWN
    NTSTATUS STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) override;

    NTSTATUS Init(CMiniportWavePci* Miniport_, PPORTWAVEPCISTREAM PortStream_, ULONG Sno_, ULONG Pin_,
                  BOOLEAN Capture_, PKSDATAFORMAT DataFormat, PSERVICEGROUP* OutServiceGroup);

    NTSTATUS STDMETHODCALLTYPE SetFormat(PKSDATAFORMAT DataFormat) override;
    NTSTATUS STDMETHODCALLTYPE SetState(KSSTATE State) override;
    NTSTATUS STDMETHODCALLTYPE GetPosition(PULONGLONG Position) override;
    NTSTATUS STDMETHODCALLTYPE NormalizePhysicalPosition(PLONGLONG PhysicalPosition) override;
    NTSTATUS STDMETHODCALLTYPE GetAllocatorFraming(PKSALLOCATOR_FRAMING AllocatorFraming) override;
    NTSTATUS STDMETHODCALLTYPE RevokeMappings(PVOID FirstTag, PVOID LastTag, PULONG MappingsRevoked) override;
    void STDMETHODCALLTYPE MappingAvailable() override;
    void STDMETHODCALLTYPE Service() override;

    // Fields (in this order; the last four are the stream's own additions).
    CMiniportWavePci* Miniport;
    PSERVICEGROUP ServiceGroup;
    ULONG SampleRate;
    PPORTWAVEPCISTREAM PortStream;
    ULONG Running;
    ULONG64 PeriodProgress;
    ULONG64 TotalClientBytes;
    PUCHAR Ring;
    ULONG RingOffset;
    ULONG ClientOffset;
    ULONG MappingSequence;
    PHYSICAL_ADDRESS MappingPhysical;
    PUCHAR MappingVirtual;
    ULONG MappingBytes;
    ULONG64 ServiceCount;
    ULONG HalfBytes;
    ULONG RingBytes;
    ULONG PeriodBytes;
    ULONG BytesPerSample;
    ULONG Attached;
    ULONG Pin;
    ULONG Capture;
    ULONG Sno;
    ULONG Channels;
    ULONG64 CompletedBytes;
    KSPIN_LOCK Lock;
    ULONG SampleByte;       // client bytes of the current sample already moved (a sample split across mappings)
    ULONG AttachedChannels; // the channel count the ring was attached with
    ULONG LastRingBytes;    // size of the last ring allocated
    ULONG SplitSample;      // the bytes of a sample split across mappings
    BOOLEAN HoldsRate;      // the stream is counted in the device's stream rate hold

private:
    NTSTATUS CopyPeriod();
    NTSTATUS CopyPeriodLocked();
    VOID WriteSample(PUCHAR Slot, const UCHAR* Sample) const;
    VOID ReadSample(PUCHAR Sample, const UCHAR* Slot) const;
    VOID NextSlot();
    ULONG CopySamples(PUCHAR Client, ULONG Bytes);
    VOID StartHardware();
    VOID StopHardware();
    VOID ResetStream();
    VOID ResetRingPosition();
    VOID ComputeSizes(ULONG Frames);
    VOID AttachRing();
    VOID DetachRing();
    VOID FreeRing();
    ULONG EngineChannels() const;
};

NTSTATUS CreateMiniportWavePciStream(CMiniportWavePciStream** Stream, PUNKNOWN OuterUnknown, POOL_TYPE PoolType);
