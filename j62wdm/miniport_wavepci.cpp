// CMiniportWavePci: filter description, data-range intersection, format validation, stream
// creation, power, the wave filter's properties and the command wrappers of the direct-call
// interface.
#include "miniport_wavepci.h"

#include "property_helpers.h"
#include "subdevice_pairs.h"
#include "wave_stream.h"
#include "wave_tables.h"

namespace {

// {D5A47FA8-6D98-11D1-A21A-00A0C9223196}: the manufacturer GUID of MMREG manufacturer id 1.
const GUID ComponentManufacturer = {0xD5A47FA8, 0x6D98, 0x11D1, {0xA2, 0x1A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// {6A0F3B52-9C1E-4D87-B4A3-2E71C5D98F10}: COMPONENTID_PRODUCT, the product's own.
const GUID COMPONENTID_PRODUCT = {0x6A0F3B52, 0x9C1E, 0x4D87, {0xB4, 0xA3, 0x2E, 0x71, 0xC5, 0xD9, 0x8F, 0x10}};
// {6A0F3B53-9C1E-4D87-B4A3-2E71C5D98F10}: COMPONENTID_NAME, whose friendly name the
// installation file gives.
const GUID COMPONENTID_NAME = {0x6A0F3B53, 0x9C1E, 0x4D87, {0xB4, 0xA3, 0x2E, 0x71, 0xC5, 0xD9, 0x8F, 0x10}};

// Size of a complete intersection result: a 64-byte KSDATAFORMAT followed directly by a 40-byte
// WAVEFORMATEXTENSIBLE.
#define INTERSECTION_FORMAT_SIZE (sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEXTENSIBLE))
static_assert(INTERSECTION_FORMAT_SIZE == 104, "intersection result");

// Stereo channel-configuration requests since load; every other one raises the events.
LONG StereoConfigRequests;

// {0000xxxx-0000-0010-8000-00AA00389B71}: a wave format tag as a KS subformat; 0 when the
// subformat is not of that family.
ULONG TagOfSubFormat(const GUID& subFormat, BOOLEAN* isTag)
{
    static const UCHAR tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    *isTag = (subFormat.Data1 & 0xFFFF0000) == 0 && subFormat.Data2 == 0 && subFormat.Data3 == 0x0010 &&
             RtlCompareMemory(subFormat.Data4, tail, sizeof(tail)) == sizeof(tail);
    // The tag has meaning only when isTag is TRUE, so callers test the flag first. The PCM
    // subformat, whose Data1 is 1, gives tag 1.
    return subFormat.Data1 & 0xFFFF;
}

// Looks a rate up in the rate table; 0 when it is not there.
ULONG FindSupportedRate(ULONG rate)
{
    // Since 0 is also the failure result, a rate of 0 counts as unsupported whatever the table
    // holds.
    for (ULONG i = 0; i < SIZEOF_ARRAY(SupportedRates); i++) {
        if (SupportedRates[i] == rate) {
            return rate;
        }
    }
    return 0;
}

} // namespace

// On success the caller owns the reference taken here. When the pool is exhausted, its pointer is
// set to NULL.
NTSTATUS CreateMiniportWavePci(PUNKNOWN* Unknown, REFCLSID ClassId, PUNKNOWN OuterUnknown, POOL_TYPE PoolType)
{
    CMiniportWavePci* miniport = new (PoolType, TAG_PORTCLASS_OBJECT) CMiniportWavePci(OuterUnknown);
    if (miniport == NULL) {
        *Unknown = NULL;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *Unknown = (PUNKNOWN)(PMINIPORTWAVEPCI)miniport;
    (*Unknown)->AddRef();
    return STATUS_SUCCESS;
}

CMiniportWavePci::~CMiniportWavePci()
{
    // Releases run in the reverse of the order in which Init obtained them: the DMA channel came
    // from the port, so the port goes last.
    if (DmaChannel != NULL) {
        DmaChannel->Release();
        DmaChannel = NULL;
    }
    Command = NULL;
    if (PortEvents != NULL) {
        PortEvents->Release();
        PortEvents = NULL;
    }
    if (Port != NULL) {
        Port->Release();
        Port = NULL;
    }
}

// Each interface has its own base within the object, so the power interface needs a different cast
// from the miniport one. Port class finds PowerChangeNotify through IID_IPowerNotify; without that
// branch power changes would not arrive.
NTSTATUS STDMETHODCALLTYPE CMiniportWavePci::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface)
{
    if (IsEqualGUIDAligned(InterfaceId, IID_IUnknown) || IsEqualGUIDAligned(InterfaceId, IID_IMiniport) ||
        IsEqualGUIDAligned(InterfaceId, IID_IMiniportWavePci)) {
        *Interface = (PVOID)(PMINIPORTWAVEPCI)this;
    } else if (IsEqualGUIDAligned(InterfaceId, IID_IPowerNotify)) {
        *Interface = (PVOID)(PPOWERNOTIFY)this;
    } else {
        *Interface = NULL;
        return STATUS_INVALID_PARAMETER;
    }
    ((PUNKNOWN)*Interface)->AddRef();
    return STATUS_SUCCESS;
}

NTSTATUS STDMETHODCALLTYPE CMiniportWavePci::Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList,
                                                  PPORTWAVEPCI Port_, PSERVICEGROUP* ServiceGroup)
{
    // The adapter argument is read as plain data, first as the interface block and then as the
    // device extension that begins with it.
    PWDMIF_INTERFACE wdmif = (PWDMIF_INTERFACE)UnknownAdapter;
    Command = wdmif->Command;
    CommandContext = wdmif->CommandContext;
    Sno = wdmif->Index;
    // Points at the word in the extension, not at a copy, because the miniports of one device have
    // to agree on a single rate.
    StreamRateHold = &((PADAPTER_EXTENSION)UnknownAdapter)->StreamRateHold;
    // Event support is optional: without it PortEvents stays NULL, and GeneratePinCapsChangeEvents
    // returns an error instead of raising anything.
    if (!NT_SUCCESS(Port_->QueryInterface(IID_IPortEvents, (PVOID*)&PortEvents))) {
        PortEvents = NULL;
    }
    Port = Port_;
    Port->AddRef();
    *ServiceGroup = NULL;
    // A NULL group makes NotifyServiceGroup drop the callback, and a FALSE open flag lets
    // NewStream use the pin, so both tables have to start cleared.
    RtlZeroMemory(ServiceGroups, sizeof(ServiceGroups));
    RtlZeroMemory(StreamOpen, sizeof(StreamOpen));
    Channels = 2;
    PowerState = PowerDeviceD0;
    ChannelMask = KSAUDIO_SPEAKER_STEREO;
    // Asks for a scatter/gather bus-master channel with 32-bit addresses and transfers of up to 64
    // KB. Its status becomes the result of Init, so a miniport without a channel does not start.
    return Port->NewMasterDmaChannel(&DmaChannel, NULL, NonPagedPool, NULL, TRUE, TRUE, FALSE, TRUE, (DMA_WIDTH)-1,
                                     (DMA_SPEED)-1, 0x10000, 0);
}

// Subdevices 0 and 1 get the filter with capture; later ones get the render-only filter.
NTSTATUS STDMETHODCALLTYPE CMiniportWavePci::GetDescription(PPCFILTER_DESCRIPTOR* Description)
{
    *Description = Sno <= 1 ? &WaveFilterFull : &WaveFilterRender;
    return STATUS_SUCCESS;
}

// Empty because Init gives port class no service group for the miniport itself.
void STDMETHODCALLTYPE CMiniportWavePci::Service() {}

// ---------------------------------------------------------------------------------------------
// Data ranges and formats

NTSTATUS STDMETHODCALLTYPE CMiniportWavePci::DataRangeIntersection(ULONG PinId, PKSDATARANGE DataRange,
                                                                   PKSDATARANGE MatchingDataRange,
                                                                   ULONG OutputBufferLength, PVOID ResultantFormat,
                                                                   PULONG ResultantFormatLength)
{
    // Asks the USB driver for the rate, passing 0 as the requested one; the result goes into the
    // format offered below.
    ULONG rate = UsbQuerySampleRate(0);
    // The analog range of a bridge pin is a plain KSDATARANGE: it is never read as an audio
    // range. Port class answers those pins with its own intersection, as on the topology filters.
    if (MatchingDataRange == NULL || MatchingDataRange->FormatSize < sizeof(KSDATARANGE_AUDIO) ||
        !IsEqualGUIDAligned(MatchingDataRange->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)) {
        return STATUS_NOT_IMPLEMENTED;
    }
    if (PinId == 4) {
        // Non-PCM formats over S/PDIF would be intersected here; no filter has a pin 4.
        return STATUS_NO_MATCH;
    }
    return IntersectPcmDataRange(PinId, (PKSDATARANGE_AUDIO)DataRange, MatchingDataRange, OutputBufferLength,
                                 ResultantFormat, ResultantFormatLength, rate);
}

NTSTATUS CMiniportWavePci::IntersectPcmDataRange(ULONG PinId, PKSDATARANGE_AUDIO DataRange,
                                                 PKSDATARANGE MatchingDataRange, ULONG OutputBufferLength,
                                                 PVOID ResultantFormat, PULONG ResultantFormatLength, ULONG Rate)
{
    // A length of 0 is a size query: the caller learns that it needs 104 bytes and calls again
    // with a buffer.
    if (OutputBufferLength == 0) {
        *ResultantFormatLength = INTERSECTION_FORMAT_SIZE;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (OutputBufferLength < INTERSECTION_FORMAT_SIZE) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // The client's range is read only as far as it reaches.
    if (DataRange->DataRange.FormatSize < sizeof(KSDATARANGE_AUDIO)) {
        return STATUS_NO_MATCH;
    }
    // Tested before the channel count is chosen, so the client's maximum can serve as an upper
    // bound in the choice below.
    if (DataRange->MaximumChannels < 2 || DataRange->MaximumChannels > 6) {
        return STATUS_NO_MATCH;
    }
    // The client's maximum only screens the request, with 0 accepted as unspecified. The resulting
    // format carries the device's rate: a maximum of 48000 while the device runs at 44100 yields
    // 44100.
    ULONG maxRate = DataRange->MaximumSampleFrequency;
    if (maxRate != 44100 && maxRate != 48000 && maxRate != 0) {
        return STATUS_NO_MATCH;
    }
    // Only a range of exactly 16 bits passes; one from 8 to 24 is refused although it contains 16.
    if (DataRange->MinimumBitsPerSample < 16 || DataRange->MaximumBitsPerSample > 16) {
        return STATUS_NO_MATCH;
    }
    PKSDATARANGE_AUDIO ours = (PKSDATARANGE_AUDIO)MatchingDataRange;
    ULONG bits = Smaller(ours->MaximumBitsPerSample, DataRange->MaximumBitsPerSample);
    ULONG channels;
    // From Windows Vista on, the pin's own range sets the limit. Earlier systems use the speaker
    // setup stored by PropertyHandler_ChannelConfig, with 6 standing in for counts outside 2 to 6:
    // a configured 8 and a client maximum of 6 give 6, while a configured 4 gives 4.
    if (IoIsWdmVersionAvailable(6, 0)) {
        channels = Smaller(ours->MaximumChannels, DataRange->MaximumChannels);
    } else {
        ULONG configured = (Channels >= 2 && Channels <= 6) ? Channels : 6;
        channels = Smaller(configured, DataRange->MaximumChannels);
    }
    if (channels > 6) {
        channels = 2;
    }
    // Capture is stereo whatever the speaker setup or the client's maximum.
    if (PinId == WAVE_PIN_CAPTURE) {
        channels = 2;
    }
    ULONG mask;
    // The mask has one bit per channel. Counts of 3 and 5 have no layout here, so a client maximum
    // of 5 on a six-channel pin ends in no match.
    switch (channels) {
    case 2:
        mask = KSAUDIO_SPEAKER_STEREO;
        break;
    case 4:
        mask = 0x33;
        break;
    case 6:
        mask = 0x3F;
        break;
    default:
        return STATUS_NO_MATCH;
    }

    // The wave format must follow the KSDATAFORMAT header without a gap, as its specifier implies.
    // The header starts as a copy of the pin's range, whose size field describes the range and is
    // therefore replaced.
    PKSDATAFORMAT format = (PKSDATAFORMAT)ResultantFormat;
    PWAVEFORMATEXTENSIBLE wave = (PWAVEFORMATEXTENSIBLE)(format + 1);
    *format = *MatchingDataRange;
    format->FormatSize = INTERSECTION_FORMAT_SIZE;
    format->MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    format->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    format->Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    wave->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave->Format.nChannels = (WORD)channels;
    wave->Format.nSamplesPerSec = Rate;
    wave->Format.wBitsPerSample = (WORD)bits;
    // Bytes per frame, then bytes per second: 16 bits and 6 channels give 12, and 12 * 48000 =
    // 576000.
    wave->Format.nBlockAlign = (WORD)((bits / 8) * channels);
    wave->Format.nAvgBytesPerSec = wave->Format.nBlockAlign * Rate;
    // Counts just the bytes beyond WAVEFORMATEX: 40 - 18 = 22.
    wave->Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    wave->Samples.wValidBitsPerSample = (WORD)bits;
    wave->dwChannelMask = mask;
    wave->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    format->SampleSize = wave->Format.nBlockAlign;
    *ResultantFormatLength = INTERSECTION_FORMAT_SIZE;
    return STATUS_SUCCESS;
}

// Reads the specifier before any size test, so the caller must already know that a whole
// KSDATAFORMAT is present. The result points into the caller's buffer and lives no longer than it.
PWAVEFORMATEX WaveFormatOf(PKSDATAFORMAT DataFormat)
{
    ULONG offset;
    if (IsEqualGUIDAligned(DataFormat->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)) {
        offset = sizeof(KSDATAFORMAT);
    } else if (IsEqualGUIDAligned(DataFormat->Specifier, KSDATAFORMAT_SPECIFIER_DSOUND)) {
        // A DirectSound format puts two ULONGs before the wave format, so it begins at 64 + 8 = 72
        // instead of 64.
        offset = sizeof(KSDATAFORMAT) + FIELD_OFFSET(KSDSOUND_BUFFERDESC, WaveFormatEx);
    } else {
        return NULL;
    }
    // The basic structure has to fit before its tag is read: at least 82 bytes for a wave format,
    // 90 for a DirectSound one.
    if (DataFormat->FormatSize < offset + sizeof(WAVEFORMATEX)) {
        return NULL;
    }
    PWAVEFORMATEX wave = (PWAVEFORMATEX)((PUCHAR)DataFormat + offset);
    // An extensible tag promises a larger structure, so 104 or 112 bytes are needed. Callers may
    // then cast to WAVEFORMATEXTENSIBLE after looking at the tag alone.
    if (wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE && DataFormat->FormatSize < offset + sizeof(WAVEFORMATEXTENSIBLE)) {
        return NULL;
    }
    return wave;
}

// Shared by stream creation and format proposals, so both accept the same formats. It relies on
// FormatSize, which has to be within the buffer that really exists.
NTSTATUS CMiniportWavePci::ValidateFormat(PKSDATAFORMAT DataFormat)
{
    if (DataFormat == NULL || DataFormat->FormatSize < sizeof(KSDATAFORMAT) ||
        !IsEqualGUIDAligned(DataFormat->MajorFormat, KSDATAFORMAT_TYPE_AUDIO)) {
        return STATUS_INVALID_PARAMETER;
    }
    PWAVEFORMATEX wave = WaveFormatOf(DataFormat);
    if (wave == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    BOOLEAN isTag;
    ULONG tag = TagOfSubFormat(DataFormat->SubFormat, &isTag);
    if (!isTag) {
        return STATUS_INVALID_PARAMETER;
    }
    // The tag test comes first, as only an extensible format has a SubFormat to read.
    BOOLEAN extensiblePcm = wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
                            IsEqualGUIDAligned(((PWAVEFORMATEXTENSIBLE)wave)->SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
    switch (tag) {
    case WAVE_FORMAT_PCM:
    case WAVE_FORMAT_EXTENSIBLE:
        // The outer subformat and the inner tag must agree. An outer PCM accepts plain PCM or
        // extensible PCM; an outer extensible tag accepts only extensible PCM.
        if (tag == WAVE_FORMAT_PCM ? !(wave->wFormatTag == WAVE_FORMAT_PCM || extensiblePcm) : !extensiblePcm) {
            return STATUS_INVALID_PARAMETER;
        }
        // A rate of 0 is refused: positions and periods divide by it.
        if (wave->nChannels < 2 || wave->nChannels > 6 || FindSupportedRate(wave->nSamplesPerSec) == 0 ||
            wave->wBitsPerSample != 16) {
            return STATUS_INVALID_PARAMETER;
        }
        return STATUS_SUCCESS;
    // Encoded S/PDIF formats are checked by limits instead of the rate table: at most 2 channels,
    // 16 to 32 bits and 32000 to 96000 Hz.
    case WAVE_FORMAT_DOLBY_AC3_SPDIF:
    case WAVE_FORMAT_WMASPDIF:
        if (wave->nChannels > 2 || wave->wBitsPerSample < 16 || wave->wBitsPerSample > 32 ||
            wave->nSamplesPerSec < 32000 || wave->nSamplesPerSec > 96000) {
            return STATUS_INVALID_PARAMETER;
        }
        return STATUS_SUCCESS;
    // Other tags, such as IEEE float (3), are refused.
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

// ---------------------------------------------------------------------------------------------
// Streams

NTSTATUS STDMETHODCALLTYPE CMiniportWavePci::NewStream(PMINIPORTWAVEPCISTREAM* Stream, PUNKNOWN OuterUnknown,
                                                       POOL_TYPE PoolType, PPORTWAVEPCISTREAM PortStream, ULONG Pin,
                                                       BOOLEAN Capture, PKSDATAFORMAT DataFormat,
                                                       PDMACHANNEL* DmaChannel_, PSERVICEGROUP* ServiceGroup)
{
    ULONG direction = Capture ? 1 : 0;
    // Bounds the index before StreamOpen is read with it.
    if (Pin >= WAVE_PIN_IDS) {
        return STATUS_INVALID_PARAMETER;
    }
    // Each pin carries one stream per direction; a second open fails until the flag is cleared.
    if (StreamOpen[direction][Pin]) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = ValidateFormat(DataFormat);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    CMiniportWavePciStream* stream = NULL;
    status = CreateMiniportWavePciStream(&stream, OuterUnknown, PoolType);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PSERVICEGROUP group = NULL;
    // The stream receives this miniport and may fail after being created, in which case the
    // Release below drops it and the pin stays free.
    status = stream->Init(this, PortStream, Sno, Pin, Capture, DataFormat, &group);
    if (!NT_SUCCESS(status)) {
        stream->Release();
        *Stream = NULL;
        return status;
    }
    *ServiceGroup = group;
    *Stream = (PMINIPORTWAVEPCISTREAM)stream;
    *DmaChannel_ = DmaChannel;
    // The stream's caller gets its own reference, while the miniport keeps the one released in its
    // destructor.
    DmaChannel->AddRef();
    // Set only once nothing can fail any more, so a failed open does not block the pin.
    StreamOpen[direction][Pin] = TRUE;
    // Until a group is entered here, period callbacks for this pin are ignored.
    ServiceGroups[direction][Pin] = NULL;
    // The result is ignored on purpose of the flow: missing event support must not fail an open
    // that has already succeeded.
    GeneratePinCapsChangeEvents();
    return STATUS_SUCCESS;
}

// The device runs every open stream at one rate, whatever their states: a stream may take a rate
// only when no other open stream of the device holds another. One interlocked word, so that two
// streams opening at once at different rates cannot both succeed.
BOOLEAN CMiniportWavePci::HoldStreamRate(ULONG Rate, BOOLEAN AlreadyHolding)
{
    for (;;) {
        // The upper 32 bits count the holding streams and the lower 32 bits hold their rate, so
        // one exchange updates both together.
        LONG64 hold = *StreamRateHold;
        ULONG count = (ULONG)((ULONG64)hold >> 32);
        // A stream that already holds does not block itself. With a count of 1 at 44100, a new
        // stream asking for 48000 is refused, but the holder itself may switch to 48000.
        // AlreadyHolding must be true to fact: with a count of 0 the subtraction would wrap.
        ULONG others = AlreadyHolding ? count - 1 : count;
        if (others != 0 && (ULONG)hold != Rate) {
            return FALSE;
        }
        LONG64 next = (LONG64)(((ULONG64)(AlreadyHolding ? count : count + 1) << 32) | Rate);
        // If another stream changed the word in between, the exchange fails and the loop decides
        // again from the new value.
        if (InterlockedCompareExchange64(StreamRateHold, next, hold) == hold) {
            return TRUE;
        }
    }
}

VOID CMiniportWavePci::ReleaseStreamRate()
{
    // Takes 1 from the count and leaves the rate bits alone; once the count is 0, HoldStreamRate
    // ignores the leftover rate. Call it exactly once per hold, or the count no longer matches the
    // streams.
    InterlockedExchangeAdd64(StreamRateHold, -(LONG64)(1ull << 32));
}

// ---------------------------------------------------------------------------------------------
// Power and events

void STDMETHODCALLTYPE CMiniportWavePci::PowerChangeNotify(POWER_STATE NewState)
{
    ULONG state = NewState.DeviceState;
    // Repeated notifications and values outside D0 to D3 change nothing, so the stop below is sent
    // once per entry into D3.
    if (state == PowerState || state < PowerDeviceD0 || state > PowerDeviceD3) {
        return;
    }
    PowerState = state;
    // Only D3 stops the streams. Returning to a higher power state just records it; nothing is
    // restarted here.
    if (state == PowerDeviceD3) {
        UsbStopStream(WDMIF_STOP_ALL, 0, 0, 0);
    }
}

NTSTATUS CMiniportWavePci::GeneratePinCapsChangeEvents()
{
    if (PortEvents == NULL) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Each index from 0 to 3 is signalled twice, first as a pin and then as a node, with -1 for
    // the part that does not apply.
    for (ULONG i = 0; i < 4; i++) {
        PortEvents->GenerateEventList((GUID*)&KSEVENTSETID_PinCapsChange, KSEVENT_PINCAPS_FORMATCHANGE, TRUE, i, FALSE,
                                      (ULONG)-1);
        PortEvents->GenerateEventList((GUID*)&KSEVENTSETID_PinCapsChange, KSEVENT_PINCAPS_FORMATCHANGE, FALSE,
                                      (ULONG)-1, TRUE, i);
    }
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Property handlers of the wave filter

NTSTATUS PropertyHandler_ChannelConfig(PPCPROPERTY_REQUEST PropertyRequest)
{
    // The verb must be exactly SET: any additional flag leads to a refusal.
    if (PropertyRequest->Verb != KSPROPERTY_TYPE_SET || PropertyRequest->ValueSize < sizeof(LONG) ||
        PropertyRequest->Value == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    CMiniportWavePci* miniport = (CMiniportWavePci*)(PMINIPORTWAVEPCI)PropertyRequest->MajorTarget;
    LONG mask = *(PLONG)PropertyRequest->Value;
    USHORT channels;
    // The channel count equals the number of bits set in the mask: 0x33 has four and 0x63F has
    // eight. An unlisted mask returns before the stored setup is touched.
    switch (mask) {
    case 0xFF:
    case 0x63F:
        channels = 8;
        break;
    case 0x70F:
        channels = 7;
        break;
    case 0x3F:
    case 0x60F:
        channels = 6;
        break;
    case 0x33:
    case 0x107:
        channels = 4;
        break;
    case 0x3:
        channels = 2;
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    miniport->ChannelMask = (ULONG)mask;
    miniport->Channels = channels;
    if (channels == 2) {
        // The counter belongs to the driver, not to one miniport: the first stereo request raises
        // the events, the second does not, the third does again, whichever device they address.
        if ((StereoConfigRequests % 2) == 0) {
            miniport->GeneratePinCapsChangeEvents();
        }
        StereoConfigRequests++;
    }
    return STATUS_SUCCESS;
}

static NTSTATUS PropertyHandler_ProposeDataFormat(PPCPROPERTY_REQUEST PropertyRequest)
{
    CMiniportWavePci* miniport = (CMiniportWavePci*)(PMINIPORTWAVEPCI)PropertyRequest->MajorTarget;
    // The header must fit before FormatSize is read, and FormatSize must not exceed the value,
    // because ValidateFormat uses it as the limit for its reads.
    if (PropertyRequest->Value == NULL || PropertyRequest->ValueSize < sizeof(KSDATAFORMAT) ||
        ((PKSDATAFORMAT)PropertyRequest->Value)->FormatSize > PropertyRequest->ValueSize) {
        return STATUS_INVALID_PARAMETER;
    }
    return miniport->ValidateFormat((PKSDATAFORMAT)PropertyRequest->Value);
}

NTSTATUS PropertyHandler_WaveFilter(PPCPROPERTY_REQUEST PropertyRequest)
{
    ULONG id = PropertyRequest->PropertyItem->Id;
    if (id == KSPROPERTY_PIN_PROPOSEDATAFORMAT) {
        return PropertyHandler_ProposeDataFormat(PropertyRequest);
    }
    if (id != KSPROPERTY_GENERAL_COMPONENTID) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (PropertyRequest->Verb & KSPROPERTY_TYPE_BASICSUPPORT) {
        return PropertyHandler_BasicSupport(PropertyRequest, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT,
                                            PROPERTY_NO_TYPE);
    }
    // No instance data is required, and each failure of the helper is reported as an invalid
    // parameter.
    if (ValidatePropertyParams(PropertyRequest, sizeof(KSCOMPONENTID), 0) != STATUS_SUCCESS) {
        return STATUS_INVALID_PARAMETER;
    }
    if (PropertyRequest->Verb & KSPROPERTY_TYPE_GET) {
        PKSCOMPONENTID id_ = (PKSCOMPONENTID)PropertyRequest->Value;
        id_->Manufacturer = ComponentManufacturer;
        id_->Product = COMPONENTID_PRODUCT;
        // The component GUID is left as all zeros, so the device is identified by manufacturer,
        // product and name.
        RtlZeroMemory(&id_->Component, sizeof(GUID));
        id_->Name = COMPONENTID_NAME;
        id_->Version = 1;
        id_->Revision = 2;
        PropertyRequest->ValueSize = sizeof(KSCOMPONENTID);
    }
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Command wrappers

VOID CMiniportWavePci::Send(ULONG command, PVOID block)
{
    // Without a command entry the call does nothing, and each wrapper returns what it put in its
    // block beforehand.
    if (Command != NULL) {
        Command(CommandContext, command, block);
    }
}

ULONG CMiniportWavePci::UsbQuerySampleRate(ULONG Requested)
{
    // The answer comes back in the second field, which starts at 0, so 0 means that no rate was
    // reported.
    WDMIF_RATE_BLOCK block = {Requested, 0};
    Send(WDMIF_CMD_QUERY_RATE, &block);
    return block.Rate;
}

ULONG CMiniportWavePci::UsbGetPeriodFrames()
{
    // The value is read as soon as Send returns, so the command has to fill the block before
    // returning. It stays 0 otherwise.
    WDMIF_VALUE_BLOCK block = {0, 0};
    Send(WDMIF_CMD_GET_PERIOD, &block);
    return block.Value;
}

VOID CMiniportWavePci::UsbAttachBuffer(ULONG Direction, ULONG Sno_, ULONG Pin, ULONG Channels_, PVOID Buffer,
                                       ULONG HalfOffset, ULONG Stride)
{
    WDMIF_BUFFER_BLOCK block = {Direction, Sno_, Pin, Channels_, Buffer, HalfOffset, Stride};
    Send(WDMIF_CMD_SET_BUFFER, &block);
}

NTSTATUS CMiniportWavePci::UsbSetFormat(ULONG Sno_, ULONG Rate, ULONG Channels_, ULONG Bits, ULONG Encoded,
                                        ULONG Direction)
{
    // Status starts as a failure, so a format counts as accepted only when the command writes a
    // success.
    WDMIF_FORMAT_BLOCK block = {Sno_, Rate, Channels_, Bits, Encoded, Direction, STATUS_UNSUCCESSFUL};
    Send(WDMIF_CMD_SET_FORMAT, &block);
    return block.Status;
}

VOID CMiniportWavePci::UsbRegisterNotify(ULONG Direction, ULONG Pin, BOOLEAN Register)
{
    // Unregistering sends the same block with a NULL routine and context. The context is this
    // object without a reference, so the registration has to end before the miniport is destroyed.
    WDMIF_CALLBACK_BLOCK block = {Direction, Sno, Pin, 0, Register ? NotifyServiceGroup : NULL,
                                  Register ? (PVOID)this : NULL};
    Send(WDMIF_CMD_SET_CALLBACK, &block);
}

VOID CMiniportWavePci::UsbStartStream(ULONG Direction, ULONG Sno_, ULONG Pin, ULONG Channels_)
{
    WDMIF_CHANNEL_BLOCK block = {Direction, Sno_, Pin, Channels_};
    Send(WDMIF_CMD_START, &block);
}

VOID CMiniportWavePci::UsbStopStream(ULONG Direction, ULONG Sno_, ULONG Pin, ULONG Channels_)
{
    WDMIF_CHANNEL_BLOCK block = {Direction, Sno_, Pin, Channels_};
    Send(WDMIF_CMD_STOP, &block);
}

ULONG CMiniportWavePci::UsbGetPosition(ULONG Direction, ULONG Pin)
{
    // Only the non-PCM pin keeps its identity; other pins are all sent as 0 and share one position
    // per direction.
    WDMIF_POSITION_BLOCK block = {Direction, Pin == WDMIF_PIN_NONPCM ? (ULONG)WDMIF_PIN_NONPCM : 0, 0};
    Send(WDMIF_CMD_GET_POSITION, &block);
    return block.Position;
}

VOID NotifyServiceGroup(ULONG Direction, ULONG Pin, PVOID Context)
{
    CMiniportWavePci* miniport = (CMiniportWavePci*)Context;
    // The indices come from outside through the callback, so they are checked before they reach
    // the table.
    if (miniport == NULL || miniport->Port == NULL || Direction >= WAVE_DIRECTIONS || Pin >= WAVE_PIN_IDS) {
        return;
    }
    // Read once into a local, so the pointer that was tested is the one passed to Notify.
    PSERVICEGROUP group = miniport->ServiceGroups[Direction][Pin];
    if (group != NULL) {
        miniport->Port->Notify(group);
    }
}
