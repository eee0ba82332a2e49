// CMiniportWavePci: the miniport behind each wave subdevice "QVD_Wave%d". It describes its
// filter, intersects data ranges at the device's current rate, validates formats, makes the
// streams, follows power changes and talks to the USB audio driver through the command entry
// of the direct-call interface, with one wrapper per command.
#pragma once
#include "unknown_base.h"

#define WAVE_DIRECTIONS 2
#define WAVE_PIN_IDS 6

class CMiniportWavePci : public IMiniportWavePci, public IPowerNotify, public CUnknown {
public:
    explicit CMiniportWavePci(PUNKNOWN OuterUnknown) : CUnknown(OuterUnknown) {}
    ~CMiniportWavePci() override;

    IMPLEMENT_FORWARDING_UNKNOWN
    NTSTATUS STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) override;

    // IMiniport
    NTSTATUS STDMETHODCALLTYPE GetDescription(PPCFILTER_DESCRIPTOR* Description) override;
    NTSTATUS STDMETHODCALLTYPE DataRangeIntersection(ULONG PinId, PKSDATARANGE DataRange, PKSDATARANGE MatchingDataRange,
                                                     ULONG OutputBufferLength, PVOID ResultantFormat,
                                                     PULONG ResultantFormatLength) override;
    // IMiniportWavePci
    NTSTATUS STDMETHODCALLTYPE Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTWAVEPCI Port,
                                    PSERVICEGROUP* ServiceGroup) override;
    NTSTATUS STDMETHODCALLTYPE NewStream(PMINIPORTWAVEPCISTREAM* Stream, PUNKNOWN OuterUnknown, POOL_TYPE PoolType,
                                         PPORTWAVEPCISTREAM PortStream, ULONG Pin, BOOLEAN Capture,
                                         PKSDATAFORMAT DataFormat, PDMACHANNEL* DmaChannel,
                                         PSERVICEGROUP* ServiceGroup) override;
    void STDMETHODCALLTYPE Service() override;
    // IPowerNotify
    void STDMETHODCALLTYPE PowerChangeNotify(POWER_STATE PowerState) override;

    NTSTATUS ValidateFormat(PKSDATAFORMAT DataFormat);
    NTSTATUS GeneratePinCapsChangeEvents();

    // Command wrappers of the direct-call interface.
    ULONG UsbQuerySampleRate(ULONG Requested);
    ULONG UsbGetPeriodFrames();
    VOID UsbAttachBuffer(ULONG Direction, ULONG Sno, ULONG Pin, ULONG Channels, PVOID Buffer, ULONG HalfOffset,
                         ULONG Stride);
    NTSTATUS UsbSetFormat(ULONG Sno, ULONG Rate, ULONG Channels, ULONG Bits, ULONG Encoded, ULONG Direction);
    VOID UsbRegisterNotify(ULONG Direction, ULONG Pin, BOOLEAN Register);
    VOID UsbStartStream(ULONG Direction, ULONG Sno, ULONG Pin, ULONG Channels);
    VOID UsbStopStream(ULONG Direction, ULONG Sno, ULONG Pin, ULONG Channels);
    ULONG UsbGetPosition(ULONG Direction, ULONG Pin);

    // Fields (in this order).
    PPORTWAVEPCI Port;
    PSERVICEGROUP ServiceGroups[WAVE_DIRECTIONS][WAVE_PIN_IDS];
    PPORTEVENTS PortEvents;
    WDMIF_COMMAND_ROUTINE Command;
    PVOID CommandContext;
    ULONG PowerState;
    ULONG Sno;
    ULONG ChannelMask;
    USHORT Channels;
    PDMACHANNEL DmaChannel;
    BOOLEAN StreamOpen[WAVE_DIRECTIONS][WAVE_PIN_IDS];
    volatile LONG64* StreamRateHold; // the device's, shared by its four wave miniports

    // A stream of this device takes the rate (FALSE while other open streams hold another) or
    // gives back its hold.
    BOOLEAN HoldStreamRate(ULONG Rate, BOOLEAN AlreadyHolding);
    VOID ReleaseStreamRate();

    friend NTSTATUS PropertyHandler_ChannelConfig(PPCPROPERTY_REQUEST PropertyRequest);

private:
    NTSTATUS IntersectPcmDataRange(ULONG PinId, PKSDATARANGE_AUDIO DataRange, PKSDATARANGE MatchingDataRange,
                                   ULONG OutputBufferLength, PVOID ResultantFormat, PULONG ResultantFormatLength,
                                   ULONG Rate);
    VOID Send(ULONG command, PVOID block);
};

// The period callback a stream registers: asks port class to run the stream's service.
VOID NotifyServiceGroup(ULONG Direction, ULONG Pin, PVOID Context);

// The wave format a KS data format carries, at the place its specifier names; NULL when the
// format is too short for it or names another specifier.
PWAVEFORMATEX WaveFormatOf(PKSDATAFORMAT DataFormat);
