// winsim's kernel streaming over port class: filters of the registered subdevices, property
// requests (the pin and topology sets answered from the filter's descriptors, every other set
// through the automation tables of the filter and its nodes, with the verbs each item lists),
// data-range intersection through the miniport with port class's own for bridge pins, pin
// creation with a data format, state changes one step at a time, and the stream buffer queue.
#include <cstring>

#include "kernel/winsim_kernel.h"
#include "ks_pin.h"

namespace winsim::portcls {
namespace detail {
namespace {

// Serves clients that hold a Filter or a Pin. KsProperty routes a request by its set and flags to
// the pin, topology or automation handler, and answers built from descriptors go through Answer.
// CreatePin ties a port stream to a miniport stream and enters the pin in the port's OpenPins,
// which the instance counts and Port::Teardown read under Lock(). ReleasePinStream is the common
// end of a client's close and of a removal; it nulls Stream and PortStream, which the calls that
// need them test first. Filters and pins each hold a reference on the port, so each must be
// closed.
NTSTATUS Answer(void* out, ULONG outSize, ULONG* returned, const void* value, ULONG size)
{
    *returned = size;
    // An empty buffer is a size probe. For a 16-byte GUID, outSize 0 yields
    // STATUS_BUFFER_OVERFLOW, 8 yields STATUS_BUFFER_TOO_SMALL and 16 copies it; returned is 16 in
    // all three cases.
    if (outSize == 0) return STATUS_BUFFER_OVERFLOW;
    if (outSize < size) return STATUS_BUFFER_TOO_SMALL;
    memcpy(out, value, size);
    return STATUS_SUCCESS;
}

// A KSMULTIPLE_ITEM followed by count items of itemSize bytes.
NTSTATUS AnswerMultiple(void* out, ULONG outSize, ULONG* returned, const void* items, ULONG itemSize, ULONG count)
{
    // Size counts the header too: three 16-byte GUIDs behind the 8-byte KSMULTIPLE_ITEM make 56.
    std::vector<UCHAR> buffer(sizeof(KSMULTIPLE_ITEM) + (size_t)itemSize * count);
    KSMULTIPLE_ITEM* header = (KSMULTIPLE_ITEM*)buffer.data();
    header->Size = (ULONG)buffer.size();
    header->Count = count;
    // With no items the source pointer may be null, which memcpy must not be given even for zero
    // bytes.
    if (count) memcpy(buffer.data() + sizeof(KSMULTIPLE_ITEM), items, (size_t)itemSize * count);
    return Answer(out, outSize, returned, buffer.data(), (ULONG)buffer.size());
}

// Compares the three GUIDs alone, with a wildcard on either side matching anything. Rates,
// channels and sample sizes are left to the miniport.
bool RangeMatches(const KSDATARANGE& a, const KSDATARANGE& b)
{
    auto match = [](const GUID& x, const GUID& y) {
        return IsEqualGUID(x, y) || IsEqualGUID(x, KSDATAFORMAT_TYPE_WILDCARD) || IsEqualGUID(y, KSDATAFORMAT_TYPE_WILDCARD);
    };
    return match(a.MajorFormat, b.MajorFormat) && match(a.SubFormat, b.SubFormat) && match(a.Specifier, b.Specifier);
}

// Takes Lock() itself, so a caller must not hold it. The count covers the whole port, whichever
// Filter a pin was opened through.
ULONG OpenInstances(Port* port, ULONG pinId)
{
    std::lock_guard<std::mutex> lock(Lock());
    ULONG n = 0;
    for (Pin* p : port->OpenPins)
        if (p->PinId == pinId) n++;
    return n;
}

// Tries the client's ranges in their order against each range of the pin. The first pair whose
// GUIDs match and whose intersection is not STATUS_NO_MATCH decides the result, so the client
// lists its preferred range first.
NTSTATUS Intersect(Port* port, const PCPIN_DESCRIPTOR& pin, ULONG pinId, const UCHAR* in, ULONG inSize, void* out,
                   ULONG outSize, ULONG* returned)
{
    if (inSize < sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM)) return STATUS_INVALID_PARAMETER;
    const KSMULTIPLE_ITEM* list = (const KSMULTIPLE_ITEM*)(in + sizeof(KSP_PIN));
    // Size is the client's own figure, so it must cover at least the header and stay within the
    // bytes that follow the KSP_PIN.
    if (list->Size > inSize - sizeof(KSP_PIN) || list->Size < sizeof(KSMULTIPLE_ITEM)) return STATUS_INVALID_PARAMETER;
    const UCHAR* p = (const UCHAR*)(list + 1);
    const UCHAR* end = (const UCHAR*)list + list->Size;
    for (ULONG i = 0; i < list->Count; i++) {
        if ((size_t)(end - p) < sizeof(KSDATARANGE)) return STATUS_INVALID_PARAMETER;
        const KSDATARANGE* client = (const KSDATARANGE*)p;
        // FormatSize includes the KSDATARANGE head, so a smaller value is malformed.
        if (client->FormatSize < sizeof(KSDATARANGE) || client->FormatSize > (size_t)(end - p))
            return STATUS_INVALID_PARAMETER;
        for (ULONG r = 0; r < pin.KsPinDescriptor.DataRangesCount; r++) {
            PKSDATARANGE ours = pin.KsPinDescriptor.DataRanges[r];
            if (!RangeMatches(*client, *ours)) continue;
            ULONG length = 0;
            NTSTATUS status = ((PMINIPORT)port->Miniport)
                                  ->DataRangeIntersection(pinId, (PKSDATARANGE)client, ours, outSize, out, &length);
            if (status == STATUS_NOT_IMPLEMENTED) {
                // Port class's own intersection: the pin's range as the format.
                KSDATAFORMAT format = *ours;
                // Only the common head is answered, so the size is cut to it; the pin's range may
                // be a longer structure such as KSDATARANGE_AUDIO.
                format.FormatSize = sizeof(KSDATAFORMAT);
                // A definite major type from the client replaces the pin's, which may itself be a
                // wildcard.
                if (!IsEqualGUID(client->MajorFormat, KSDATAFORMAT_TYPE_WILDCARD)) format.MajorFormat = client->MajorFormat;
                return Answer(out, outSize, returned, &format, sizeof(format));
            }
            // Only STATUS_NO_MATCH goes on to the next range. Any other status, a size probe's
            // included, goes back to the client with the length the miniport reported.
            if (status == STATUS_NO_MATCH) continue;
            *returned = length;
            return status;
        }
        // Ranges are laid out on 8-byte steps: a FormatSize of 84 advances by 88.
        p += (client->FormatSize + 7) & ~7u;
    }
    return STATUS_NO_MATCH;
}

NTSTATUS PinProperty(Port* port, const KSPROPERTY& prop, const UCHAR* in, ULONG inSize, void* out, ULONG outSize,
                     ULONG* returned)
{
    const FilterCopy& f = port->Filter;
    // The pin count is the one request that names no pin, so it is answered before the KSP_PIN is
    // demanded.
    if (prop.Id == KSPROPERTY_PIN_CTYPES) {
        ULONG count = (ULONG)f.Pins.size();
        return Answer(out, outSize, returned, &count, sizeof(count));
    }
    if (inSize < sizeof(KSP_PIN)) return STATUS_INVALID_PARAMETER;
    ULONG pinId = ((const KSP_PIN*)in)->PinId;
    // Pin ids are indexes into the copied descriptors, so the valid ones run from 0 to size - 1.
    if (pinId >= f.Pins.size()) return STATUS_INVALID_PARAMETER;
    const PCPIN_DESCRIPTOR& pin = f.Pins[pinId];
    const KSPIN_DESCRIPTOR& ks = pin.KsPinDescriptor;
    switch (prop.Id) {
    case KSPROPERTY_PIN_CINSTANCES: {
        KSPIN_CINSTANCES c = {pin.MaxFilterInstanceCount, OpenInstances(port, pinId)};
        return Answer(out, outSize, returned, &c, sizeof(c));
    }
    // Differs from the case above in the limit alone; the current count is again that of the
    // port's open pins.
    case KSPROPERTY_PIN_GLOBALCINSTANCES: {
        KSPIN_CINSTANCES c = {pin.MaxGlobalInstanceCount, OpenInstances(port, pinId)};
        return Answer(out, outSize, returned, &c, sizeof(c));
    }
    case KSPROPERTY_PIN_NECESSARYINSTANCES:
        return Answer(out, outSize, returned, &pin.MinFilterInstanceCount, sizeof(ULONG));
    case KSPROPERTY_PIN_DATAFLOW:
        return Answer(out, outSize, returned, &ks.DataFlow, sizeof(ks.DataFlow));
    case KSPROPERTY_PIN_COMMUNICATION:
        return Answer(out, outSize, returned, &ks.Communication, sizeof(ks.Communication));
    case KSPROPERTY_PIN_CATEGORY:
        if (!ks.Category) return STATUS_NOT_FOUND;
        return Answer(out, outSize, returned, ks.Category, sizeof(GUID));
    case KSPROPERTY_PIN_NAME:
        // The name GUID itself (Windows answers the friendly name its installation gives).
        if (!ks.Name) return STATUS_NOT_FOUND;
        return Answer(out, outSize, returned, ks.Name, sizeof(GUID));
    case KSPROPERTY_PIN_DATARANGES: {
        std::vector<UCHAR> items;
        for (ULONG r = 0; r < ks.DataRangesCount; r++) {
            const UCHAR* range = (const UCHAR*)ks.DataRanges[r];
            size_t at = items.size();
            // Each range is padded to 8 bytes, and resize fills the padding with zeros. Two ranges
            // of 84 bytes take 176, and with the header the answer is 184.
            items.resize(at + ((ks.DataRanges[r]->FormatSize + 7) & ~7u));
            memcpy(items.data() + at, range, ks.DataRanges[r]->FormatSize);
        }
        std::vector<UCHAR> buffer(sizeof(KSMULTIPLE_ITEM) + items.size());
        ((KSMULTIPLE_ITEM*)buffer.data())->Size = (ULONG)buffer.size();
        ((KSMULTIPLE_ITEM*)buffer.data())->Count = ks.DataRangesCount;
        if (!items.empty()) memcpy(buffer.data() + sizeof(KSMULTIPLE_ITEM), items.data(), items.size());
        return Answer(out, outSize, returned, buffer.data(), (ULONG)buffer.size());
    }
    case KSPROPERTY_PIN_DATAINTERSECTION:
        // The whole input goes along, because the client's range list follows the KSP_PIN in it.
        return Intersect(port, pin, pinId, in, inSize, out, outSize, returned);
    default:
        return STATUS_NOT_FOUND;
    }
}

NTSTATUS TopologyProperty(Port* port, const KSPROPERTY& prop, void* out, ULONG outSize, ULONG* returned)
{
    const FilterCopy& f = port->Filter;
    switch (prop.Id) {
    case KSPROPERTY_TOPOLOGY_CATEGORIES:
        return AnswerMultiple(out, outSize, returned, f.Descriptor.Categories, sizeof(GUID), f.Descriptor.CategoryCount);
    case KSPROPERTY_TOPOLOGY_NODES: {
        std::vector<GUID> types;
        // A descriptor holds a pointer to its type GUID, so the GUIDs are gathered by value into
        // one array. Each node must have a type.
        for (auto& n : f.Nodes) types.push_back(*n.Type);
        return AnswerMultiple(out, outSize, returned, types.data(), sizeof(GUID), (ULONG)types.size());
    }
    case KSPROPERTY_TOPOLOGY_CONNECTIONS:
        return AnswerMultiple(out, outSize, returned, f.Connections.data(), sizeof(KSTOPOLOGY_CONNECTION),
                              (ULONG)f.Connections.size());
    default:
        return STATUS_NOT_FOUND;
    }
}

// Every other set: through the automation table of the filter or of the node the request names.
NTSTATUS AutomationProperty(Port* port, const KSPROPERTY& prop, const UCHAR* in, ULONG inSize, void* out,
                            ULONG outSize, ULONG* returned)
{
    const FilterCopy& f = port->Filter;
    const PCAUTOMATION_TABLE* table = f.Descriptor.AutomationTable;
    // Stays at -1 for a request to the filter itself, which is how a handler tells it from one for
    // node 0.
    ULONG node = (ULONG)-1;
    ULONG header = sizeof(KSPROPERTY);
    if (prop.Flags & KSPROPERTY_TYPE_TOPOLOGY) {
        if (inSize < sizeof(KSP_NODE)) return STATUS_INVALID_PARAMETER;
        node = ((const KSP_NODE*)in)->NodeId;
        if (node >= f.Nodes.size()) return STATUS_INVALID_DEVICE_REQUEST;
        // A node's request is looked up in that node's table alone; the filter's table is no
        // fallback.
        table = f.Nodes[node].AutomationTable;
        header = sizeof(KSP_NODE);
    }
    if (!table) return STATUS_NOT_FOUND;
    ULONG verb = prop.Flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT);
    for (ULONG i = 0; i < table->PropertyCount; i++) {
        // Steps by the table's own item size, since an adapter may use longer items that begin
        // with a PCPROPERTY_ITEM.
        const PCPROPERTY_ITEM* item =
            (const PCPROPERTY_ITEM*)((const UCHAR*)table->Properties + (size_t)i * table->PropertyItemSize);
        if (!item->Set || !IsEqualGUID(*item->Set, prop.Set) || item->Id != prop.Id) continue;
        // The item must list every verb asked for: GET with BASICSUPPORT fails on an item that
        // lists GET only. The first item with the right set and id decides, and later duplicates
        // are not tried.
        if (!verb || (item->Flags & verb) != verb || !item->Handler) return STATUS_INVALID_DEVICE_REQUEST;
        PCPROPERTY_REQUEST request;
        request.MajorTarget = port->Miniport;
        request.MinorTarget = nullptr;
        request.Node = node;
        request.PropertyItem = item;
        request.Verb = verb;
        // What follows the header is the instance data: 40 bytes of input behind a 32-byte
        // KSP_NODE leave 8. The subtraction cannot wrap, as KsProperty and the node branch have
        // checked inSize against their headers.
        request.InstanceSize = inSize - header;
        request.Instance = request.InstanceSize ? (PVOID)(in + header) : nullptr;
        request.ValueSize = outSize;
        request.Value = outSize ? out : nullptr;
        request.Irp = nullptr;
        // ValueSize works both ways: the buffer's size going in, and whatever the handler leaves
        // there coming out as the returned length.
        NTSTATUS status = item->Handler(&request);
        *returned = request.ValueSize;
        return status;
    }
    return STATUS_NOT_FOUND;
}

// Reports a call above PASSIVE_LEVEL to the verifier; the entry points that use it do so before
// they touch the port or the miniport.
void CheckPassive(const char* routine)
{
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        VerifierFail("IRQL_NOT_LESS_OR_EQUAL", routine, "called at IRQL %u", KeGetCurrentIrql());
}

} // namespace

// Ends the port's work while filters may still hold the object. Clearing Initialised makes
// KsProperty and CreatePin answer STATUS_DEVICE_REMOVED from then on, and the nulled pointers make
// a second call harmless.
void Port::Teardown()
{
    // Works on a copy, because ReleasePinStream takes Lock() and erases the pin from OpenPins.
    std::vector<Pin*> pins;
    {
        std::lock_guard<std::mutex> lock(Lock());
        pins = OpenPins;
    }
    for (Pin* pin : pins) ReleasePinStream(pin);
    if (PowerNotify) PowerNotify->Release();
    if (WaveMiniport) WaveMiniport->Release();
    if (TopologyMiniport) TopologyMiniport->Release();
    PowerNotify = nullptr;
    WaveMiniport = nullptr;
    TopologyMiniport = nullptr;
    // Not released on its own: it is the same pointer as the wave or topology miniport let go
    // above.
    Miniport = nullptr;
    Initialised = false;
}

} // namespace detail

using namespace detail;

// Finds a registered subdevice by name; a null adapter accepts the first match on any adapter.
// Null comes back when there is none.
Filter* OpenFilter(const std::wstring& subdevice, PDEVICE_OBJECT adapter)
{
    // Fetched before the lock below, because Adapters() takes the same non-recursive mutex.
    std::vector<AdapterDevice*> adapters = Adapters();
    std::lock_guard<std::mutex> lock(Lock());
    for (AdapterDevice* a : adapters)
        for (auto& r : a->Subdevices)
            if (WideFromWchar(r.Name) == subdevice && (!adapter || a->Self == adapter)) {
                Filter* f = new Filter;
                f->Port = r.Object;
                // The reference keeps the port alive past a removal, and OpenFilters tells
                // TeardownSubdevices how many such references to expect.
                r.Object->AddRefObject();
                r.Object->OpenFilters++;
                return f;
            }
    return nullptr;
}

void CloseFilter(Filter* filter)
{
    if (!filter) return;
    // Counted down first, since the release after it may destroy the port.
    filter->Port->OpenFilters--;
    filter->Port->ReleaseObject();
    delete filter;
}

NTSTATUS KsProperty(Filter* filter, const void* in, ULONG inSize, void* out, ULONG outSize, ULONG* returned)
{
    CheckPassive("KsProperty");
    *returned = 0;
    if (!filter || !in || inSize < sizeof(KSPROPERTY)) return STATUS_INVALID_PARAMETER;
    Port* port = filter->Port;
    if (!port->Initialised) return STATUS_DEVICE_REMOVED;
    const KSPROPERTY& prop = *(const KSPROPERTY*)in;
    const UCHAR* bytes = (const UCHAR*)in;
    // A request with the topology flag is meant for a node, so it goes to the automation tables
    // even if its set is the pin or topology set.
    bool topology = (prop.Flags & KSPROPERTY_TYPE_TOPOLOGY) != 0;
    if (!topology && IsEqualGUID(prop.Set, KSPROPSETID_Pin)) {
        if (!(prop.Flags & KSPROPERTY_TYPE_GET)) return STATUS_INVALID_DEVICE_REQUEST;
        return PinProperty(port, prop, bytes, inSize, out, outSize, returned);
    }
    if (!topology && IsEqualGUID(prop.Set, KSPROPSETID_Topology)) {
        if (!(prop.Flags & KSPROPERTY_TYPE_GET)) return STATUS_INVALID_DEVICE_REQUEST;
        return TopologyProperty(port, prop, out, outSize, returned);
    }
    return AutomationProperty(port, prop, bytes, inSize, out, outSize, returned);
}

// Returns a copy of what the port has recorded so far; reading does not clear the list.
std::vector<PinCapsEvent> PinCapsEvents(Filter* filter)
{
    std::lock_guard<std::mutex> lock(filter->Port->EventsLock);
    return filter->Port->Events;
}

// Returns null with the reason in status when the pin cannot be made. The checks run from the
// arguments to the port, the pin's limits and the format, and nothing is allocated before they
// pass.
Pin* CreatePin(Filter* filter, ULONG pinId, const KSDATAFORMAT* format, NTSTATUS* status)
{
    CheckPassive("CreatePin");
    Port* port = filter ? filter->Port : nullptr;
    *status = STATUS_INVALID_PARAMETER;
    if (!port || !format || format->FormatSize < sizeof(KSDATAFORMAT)) return nullptr;
    if (!port->Initialised) {
        *status = STATUS_DEVICE_REMOVED;
        return nullptr;
    }
    if (pinId >= port->Filter.Pins.size()) return nullptr;
    const PCPIN_DESCRIPTOR& desc = port->Filter.Pins[pinId];
    // Only a port with a wave miniport makes streams, and only on a sink pin with an instance
    // free: at a maximum of 1, a second pin is refused.
    if (!port->WaveMiniport || desc.KsPinDescriptor.Communication != KSPIN_COMMUNICATION_SINK ||
        OpenInstances(port, pinId) >= desc.MaxFilterInstanceCount) {
        *status = STATUS_INVALID_DEVICE_REQUEST;
        return nullptr;
    }
    bool matches = false;
    for (ULONG r = 0; r < desc.KsPinDescriptor.DataRangesCount; r++)
        if (RangeMatches(*format, *desc.KsPinDescriptor.DataRanges[r])) matches = true;
    if (!matches) {
        *status = STATUS_NO_MATCH;
        return nullptr;
    }
    Pin* pin = new Pin;
    pin->Port = port;
    pin->PinId = pinId;
    // Data flow is seen from the filter: data flowing out of it is what a client captures.
    pin->Capture = desc.KsPinDescriptor.DataFlow == KSPIN_DATAFLOW_OUT;
    // Made before the miniport's stream, because NewStream is given its interface.
    pin->PortStream = NewPortStream(pin);
    // The miniport's stream keeps the format it is given: port class's own copy.
    std::vector<UCHAR> copy((const UCHAR*)format, (const UCHAR*)format + format->FormatSize);
    *status = port->WaveMiniport->NewStream(&pin->Stream, nullptr, NonPagedPool, PortStreamInterface(pin->PortStream),
                                            pinId, pin->Capture, (PKSDATAFORMAT)copy.data(), &pin->Dma, &pin->Group);
    // The port reference and the OpenPins entry come later, so a failure has neither to undo.
    if (!NT_SUCCESS(*status)) {
        DeletePortStream(pin->PortStream);
        delete pin;
        return nullptr;
    }
    // From here on a service of the miniport's group reaches the port stream.
    if (pin->Group) pin->Group->AddMember(PortStreamSink(pin->PortStream));
    // The pin's own reference on the port, given back at the end of ReleasePinStream.
    port->AddRefObject();
    std::lock_guard<std::mutex> lock(Lock());
    port->OpenPins.push_back(pin);
    return pin;
}

// Walks through every state between the current one and the target: STOP to RUN calls SetState
// with ACQUIRE, PAUSE and RUN in turn, and the way down reverses it. If a step fails, the pin
// stays in the last state reached.
NTSTATUS SetPinState(Pin* pin, KSSTATE state)
{
    CheckPassive("SetPinState");
    if (!pin->Stream) return STATUS_DEVICE_REMOVED;
    bool concurrent = CurrentServiceMode() == ServiceMode::Concurrent && pin->Group;
    // Written before the flag, so a thread that sees Stepping set also sees whose step it is.
    pin->Stepper = std::this_thread::get_id();
    pin->Stepping = true;
    // Its destructor clears Stepping on every way out, the early return of a failed step included.
    struct Walked {
        Pin* pin;
        ~Walked() { pin->Stepping = false; }
    } walked{pin};
    while (pin->State != state) {
        KSSTATE next = (KSSTATE)(pin->State + (state > pin->State ? 1 : -1));
        // Another CPU is running the service notified before the step while the step runs.
        if (concurrent) ReleaseDeferredService(pin->Group);
        NTSTATUS status = pin->Stream->SetState(next);
        if (!NT_SUCCESS(status)) return status;
        pin->State = next;
        // A stopped pin keeps no buffers: outstanding mappings are revoked, the rest cancelled.
        if (next == KSSTATE_STOP) PortStreamCancel(pin->PortStream);
    }
    return STATUS_SUCCESS;
}

KSSTATE PinState(Pin* pin) { return pin->State; }

// True while a notified service is being held, which happens only in Concurrent mode.
bool ServicePending(Pin* pin) { return pin->Group && ServiceDeferred(pin->Group); }

// Does not compare the format with the pin's ranges; the miniport's stream accepts or refuses it.
// The copy lasts only for the call.
NTSTATUS SetPinFormat(Pin* pin, const KSDATAFORMAT* format)
{
    CheckPassive("SetPinFormat");
    if (!format || format->FormatSize < sizeof(KSDATAFORMAT)) return STATUS_INVALID_PARAMETER;
    if (!pin->Stream) return STATUS_DEVICE_REMOVED;
    std::vector<UCHAR> copy((const UCHAR*)format, (const UCHAR*)format + format->FormatSize);
    return pin->Stream->SetFormat((PKSDATAFORMAT)copy.data());
}

// Stops the pin's stream and lets go of it and of the port; the Pin stays the client's until it
// closes it (after a removal its calls answer STATUS_DEVICE_REMOVED).
void ReleasePinStream(Pin* pin)
{
    // A null stream marks a pin already released, so closing it after a removal neither stops it
    // twice nor drops the port reference twice.
    if (!pin->Stream) return;
    // Stopping comes first, while the stream, group and DMA channel still exist; it also cancels
    // the queued buffers.
    SetPinState(pin, KSSTATE_STOP);
    PortStreamStopNotices(pin->PortStream);
    if (pin->Group) {
        // RemoveMember flushes queued DPCs, so no service can reach the port stream deleted below.
        pin->Group->RemoveMember(PortStreamSink(pin->PortStream));
        pin->Group->Release();
    }
    if (pin->Dma) pin->Dma->Release();
    pin->Stream->Release();
    pin->Stream = nullptr;
    pin->Group = nullptr;
    pin->Dma = nullptr;
    // Outlives the miniport's stream, which was given its interface in NewStream.
    DeletePortStream(pin->PortStream);
    pin->PortStream = nullptr;
    Port* port = pin->Port;
    {
        std::lock_guard<std::mutex> lock(Lock());
        auto& pins = port->OpenPins;
        for (auto it = pins.begin(); it != pins.end(); ++it)
            if (*it == pin) {
                pins.erase(it);
                break;
            }
    }
    // Last, because this may destroy the port, and outside the lock, because the port's list was
    // still needed inside it.
    port->ReleaseObject();
}

void ClosePin(Pin* pin)
{
    if (!pin) return;
    CheckPassive("ClosePin");
    ReleasePinStream(pin);
    delete pin;
}

// Returns 0 for a pin whose stream has been released.
uint64_t SubmitBuffer(Pin* pin, void* data, ULONG size)
{
    return pin->PortStream ? PortStreamSubmit(pin->PortStream, data, size) : 0;
}
std::vector<CompletedBuffer> TakeCompleted(Pin* pin)
{
    return pin->PortStream ? PortStreamCompleted(pin->PortStream) : std::vector<CompletedBuffer>{};
}
size_t QueuedBuffers(Pin* pin) { return pin->PortStream ? PortStreamQueued(pin->PortStream) : 0; }
void CancelBuffers(Pin* pin)
{
    if (pin->PortStream) PortStreamCancel(pin->PortStream);
}
uint64_t MappingsHandedOut(Pin* pin) { return pin->PortStream ? PortStreamHandedOut(pin->PortStream) : 0; }
uint64_t MappingsReleased(Pin* pin) { return pin->PortStream ? PortStreamReleased(pin->PortStream) : 0; }

NTSTATUS PinPosition(Pin* pin, ULONGLONG* bytes)
{
    return pin->Stream ? pin->Stream->GetPosition(bytes) : STATUS_DEVICE_REMOVED;
}

// Reads the position in bytes, then has the stream convert it in place to 100 ns units. time100ns
// carries the byte count into the second call.
NTSTATUS PinPhysicalTime(Pin* pin, LONGLONG* time100ns)
{
    if (!pin->Stream) return STATUS_DEVICE_REMOVED;
    ULONGLONG bytes = 0;
    NTSTATUS status = pin->Stream->GetPosition(&bytes);
    if (!NT_SUCCESS(status)) return status;
    *time100ns = (LONGLONG)bytes;
    return pin->Stream->NormalizePhysicalPosition(time100ns);
}

NTSTATUS PinAllocatorFraming(Pin* pin, KSALLOCATOR_FRAMING* framing)
{
    return pin->Stream ? pin->Stream->GetAllocatorFraming(framing) : STATUS_DEVICE_REMOVED;
}

} // namespace winsim::portcls
