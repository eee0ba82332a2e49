// Port class: the adapter-driver entry points, the port and miniport interfaces of the
// WavePci, WaveCyclic and Topology port drivers, service groups, DMA channels, resource lists,
// power notification, port events, and the filter, pin, node and automation descriptors that a
// miniport hands to its port. Interfaces have the Windows slot order and no virtual destructor.
#pragma once

#include "wdm.h"
#include "punknown.h"
#include "ks.h"
#include "ksmedia.h"

// Declares the contract between an audio adapter driver and the port drivers that serve it. The
// adapter registers its start routine, which creates a port, initialises it with a miniport and
// registers the pair as a subdevice. The port asks the miniport for a filter descriptor, whose
// pins, nodes and automation tables lead to property handlers. For WavePci, the miniport creates
// streams, which fetch buffer mappings from the port's stream, while service groups carry
// interrupt work to both sides.
EXTERN_C_START

#define PORT_CLASS_DEVICE_EXTENSION_SIZE (64 * sizeof(ULONG_PTR))

// ---------------------------------------------------------------------------------------------
// Identifiers of the port class interfaces and objects

#define WINSIM_PC_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

WINSIM_PC_GUID(IID_IMiniport, 0xB4C90A24, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
WINSIM_PC_GUID(IID_IPort, 0xB4C90A25, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
WINSIM_PC_GUID(IID_IPortWaveCyclic, 0xB4C90A26, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
// The CLSID names choose which port PcNewPort creates; the IID names are for QueryInterface on the
// object afterwards. They are near neighbours in value, with only the first field differing within
// a family.
WINSIM_PC_GUID(CLSID_PortWaveCyclic, 0xB4C90A2A, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
WINSIM_PC_GUID(IID_IPortTopology, 0xB4C90A30, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
WINSIM_PC_GUID(IID_IMiniportTopology, 0xB4C90A31, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
WINSIM_PC_GUID(CLSID_PortTopology, 0xB4C90A32, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
WINSIM_PC_GUID(IID_IPortWavePci, 0xB4C90A50, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
WINSIM_PC_GUID(IID_IPortWavePciStream, 0xB4C90A51, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
WINSIM_PC_GUID(IID_IMiniportWavePci, 0xB4C90A52, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
WINSIM_PC_GUID(IID_IMiniportWavePciStream, 0xB4C90A53, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
WINSIM_PC_GUID(CLSID_PortWavePci, 0xB4C90A54, 0x5791, 0x11D0, 0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
WINSIM_PC_GUID(IID_IResourceList, 0x22C6AC60, 0x851B, 0x11D0, 0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38, 0xAC, 0xFE);
WINSIM_PC_GUID(IID_IDmaChannel, 0x22C6AC61, 0x851B, 0x11D0, 0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38, 0xAC, 0xFE);
WINSIM_PC_GUID(IID_IServiceSink, 0x22C6AC64, 0x851B, 0x11D0, 0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38, 0xAC, 0xFE);
WINSIM_PC_GUID(IID_IServiceGroup, 0x22C6AC65, 0x851B, 0x11D0, 0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38, 0xAC, 0xFE);
WINSIM_PC_GUID(IID_IPowerNotify, 0x3DD648B8, 0x969F, 0x11D1, 0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3);
WINSIM_PC_GUID(IID_IPortEvents, 0xA80F29C4, 0x5498, 0x11D2, 0x95, 0xD9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3);

// ---------------------------------------------------------------------------------------------
// Descriptors: automation tables, pins, nodes, connections, filters

struct _PCPROPERTY_REQUEST;
typedef NTSTATUS (*PCPFNPROPERTY_HANDLER)(struct _PCPROPERTY_REQUEST* PropertyRequest);

// One entry of a property table: Set and Id are matched against the request, and Flags tells which
// operations Handler takes.
typedef struct {
    const GUID* Set;
    ULONG Id;
    ULONG Flags;
    PCPFNPROPERTY_HANDLER Handler;
} PCPROPERTY_ITEM, *PPCPROPERTY_ITEM;

// These are the request's own bits, so an item's Flags can be tested directly against the verb.
// Get, set and basic support together are 0x1 | 0x2 | 0x200 = 0x203.
#define PCPROPERTY_ITEM_FLAG_GET KSPROPERTY_TYPE_GET
#define PCPROPERTY_ITEM_FLAG_SET KSPROPERTY_TYPE_SET
#define PCPROPERTY_ITEM_FLAG_BASICSUPPORT KSPROPERTY_TYPE_BASICSUPPORT
#define PCPROPERTY_ITEM_FLAG_DEFAULTVALUES KSPROPERTY_TYPE_DEFAULTVALUES
#define PCPROPERTY_ITEM_FLAG_SERIALIZESET KSPROPERTY_TYPE_SERIALIZESET

typedef struct {
    const GUID* Set;
    ULONG Id;
    ULONG Flags;
    // Untyped here, unlike in PCPROPERTY_ITEM, so the compiler does not check the function's
    // signature. Methods and events share this one record type.
    PVOID Handler;
} PCMETHOD_ITEM, *PPCMETHOD_ITEM, PCEVENT_ITEM, *PPCEVENT_ITEM;

typedef struct {
    // The distance in bytes from one item to the next. A driver may put fields of its own behind
    // each PCPROPERTY_ITEM, so a walk has to advance by this size and not by indexing Properties:
    // with items of 32 bytes, the third starts at byte 64.
    ULONG PropertyItemSize;
    ULONG PropertyCount;
    const PCPROPERTY_ITEM* Properties;
    ULONG MethodItemSize;
    ULONG MethodCount;
    const PCMETHOD_ITEM* Methods;
    ULONG EventItemSize;
    ULONG EventCount;
    const PCEVENT_ITEM* Events;
    ULONG Reserved;
} PCAUTOMATION_TABLE, *PPCAUTOMATION_TABLE;

// PropertyTable must be a real array whose definition is visible, as its element size and count
// are taken from it. The cast accepts other element types, which is right only if each begins with
// a PCPROPERTY_ITEM. Methods and events are left empty.
#define DEFINE_PCAUTOMATION_TABLE_PROP(AutomationTable, PropertyTable)                           \
    const PCAUTOMATION_TABLE AutomationTable = {sizeof(PropertyTable[0]), SIZEOF_ARRAY(PropertyTable), \
                                                (const PCPROPERTY_ITEM*)PropertyTable, 0, 0, NULL, 0, 0, NULL, 0}

typedef struct _PCPROPERTY_REQUEST {
    // The miniport that the request concerns, as a plain IUnknown; the handler casts or queries it
    // to reach its own object.
    PUNKNOWN MajorTarget;
    // The stream when the request was sent to a pin, and NULL when it was sent to the filter, so a
    // handler that needs a stream has to check it.
    PUNKNOWN MinorTarget;
    // An index into the filter's Nodes, or all bits set when the request does not address a node.
    // It has to be checked before it is used as an index.
    ULONG Node;
    const PCPROPERTY_ITEM* PropertyItem;
    ULONG Verb;
    // Measures only the data after the property or node header of the request, such as a channel
    // number, and not the header itself.
    ULONG InstanceSize;
    PVOID Instance;
    // The room at Value on entry and the bytes used on return. Zero on entry asks for the size
    // needed: the handler stores it here and answers with an overflow status, without touching
    // Value.
    ULONG ValueSize;
    PVOID Value;
    PIRP Irp;
} PCPROPERTY_REQUEST, *PPCPROPERTY_REQUEST;

typedef struct {
    // The limits apply to different scopes: this one to the pin across all instances of the
    // filter, the next one to a single filter instance.
    ULONG MaxGlobalInstanceCount;
    ULONG MaxFilterInstanceCount;
    ULONG MinFilterInstanceCount;
    const PCAUTOMATION_TABLE* AutomationTable;
    // Embedded by value, so a static table needs a nested pair of braces for it after the
    // automation table.
    KSPIN_DESCRIPTOR KsPinDescriptor;
} PCPIN_DESCRIPTOR, *PPCPIN_DESCRIPTOR;

// A node has no identifier of its own: its position in the filter's Nodes array is the number that
// connections and property requests use. Reordering the array means renumbering both.
typedef struct {
    ULONG Flags;
    const PCAUTOMATION_TABLE* AutomationTable;
    const GUID* Type;
    const GUID* Name;
} PCNODE_DESCRIPTOR, *PPCNODE_DESCRIPTOR;

typedef KSTOPOLOGY_CONNECTION PCCONNECTION_DESCRIPTOR, *PPCCONNECTION_DESCRIPTOR;
#define PCFILTER_NODE KSFILTER_NODE

typedef struct {
    ULONG Version;
    const PCAUTOMATION_TABLE* AutomationTable;
    // A stride like PropertyItemSize: pins may be longer than PCPIN_DESCRIPTOR as long as they
    // begin with one. NodeSize works the same way for nodes.
    ULONG PinSize;
    ULONG PinCount;
    const PCPIN_DESCRIPTOR* Pins;
    ULONG NodeSize;
    ULONG NodeCount;
    const PCNODE_DESCRIPTOR* Nodes;
    // Connections and categories have a count but no element size, so their arrays must consist of
    // exactly the declared types.
    ULONG ConnectionCount;
    const PCCONNECTION_DESCRIPTOR* Connections;
    ULONG CategoryCount;
    // A contiguous array of GUID values, not of pointers to them, so the named constants cannot be
    // listed by address here.
    const GUID* Categories;
} PCFILTER_DESCRIPTOR, *PPCFILTER_DESCRIPTOR;

EXTERN_C_END

// ---------------------------------------------------------------------------------------------
// Interfaces

typedef struct _CM_PARTIAL_RESOURCE_DESCRIPTOR* PCM_PARTIAL_RESOURCE_DESCRIPTOR;
typedef struct _DMA_ADAPTER* PADAPTER_OBJECT;
typedef UCHAR CM_RESOURCE_TYPE;

// Holds a device's hardware resources in two parallel forms: translated for use by the driver,
// untranslated as the bus sees them.
DECLARE_INTERFACE_(IResourceList, IUnknown) {
    STDMETHOD_(ULONG, NumberOfEntries)(THIS) PURE;
    STDMETHOD_(ULONG, NumberOfEntriesOfType)(THIS_ CM_RESOURCE_TYPE Type) PURE;
    // Index counts within the type, not within the whole list. In a list of memory, interrupt,
    // memory, index 1 of the memory type is the third entry. NumberOfEntriesOfType gives the
    // bound, and NULL is returned when nothing matches.
    STDMETHOD_(PCM_PARTIAL_RESOURCE_DESCRIPTOR, FindTranslatedEntry)(THIS_ CM_RESOURCE_TYPE Type, ULONG Index) PURE;
    STDMETHOD_(PCM_PARTIAL_RESOURCE_DESCRIPTOR, FindUntranslatedEntry)(THIS_ CM_RESOURCE_TYPE Type, ULONG Index) PURE;
    // Both forms are added together so that the two lists stay in step.
    STDMETHOD_(NTSTATUS, AddEntry)(THIS_ PCM_PARTIAL_RESOURCE_DESCRIPTOR Translated, PCM_PARTIAL_RESOURCE_DESCRIPTOR Untranslated) PURE;
    STDMETHOD_(NTSTATUS, AddEntryFromParent)(THIS_ IResourceList* Parent, CM_RESOURCE_TYPE Type, ULONG Index) PURE;
    STDMETHOD_(PCM_RESOURCE_LIST, TranslatedList)(THIS) PURE;
    STDMETHOD_(PCM_RESOURCE_LIST, UntranslatedList)(THIS) PURE;
};
typedef IResourceList* PRESOURCELIST;

DECLARE_INTERFACE_(IServiceSink, IUnknown) {
    // Called in interrupt-related context at raised IRQL, so an implementation must not block or
    // touch pageable memory.
    STDMETHOD_(void, RequestService)(THIS) PURE;
};
typedef IServiceSink* PSERVICESINK;

// Because a group is itself a sink, it can be passed where a sink is wanted; a request made to it
// is passed on to its members.
DECLARE_INTERFACE_(IServiceGroup, IServiceSink) {
    STDMETHOD_(NTSTATUS, AddMember)(THIS_ PSERVICESINK ServiceSink) PURE;
    // Takes the pointer given to AddMember. A member should be removed before it is destroyed,
    // since the group would otherwise go on calling it.
    STDMETHOD_(void, RemoveMember)(THIS_ PSERVICESINK ServiceSink) PURE;
    // Has to be called once before RequestDelayedService, as it prepares the timer that the
    // delayed calls use.
    STDMETHOD_(void, SupportDelayedService)(THIS) PURE;
    STDMETHOD_(void, RequestDelayedService)(THIS_ ULONGLONG ulDelay) PURE;
    STDMETHOD_(void, CancelDelayedService)(THIS) PURE;
};
typedef IServiceGroup* PSERVICEGROUP;

DECLARE_INTERFACE_(IDmaChannel, IUnknown) {
    // Comes before the address methods, which describe the buffer that it allocates.
    STDMETHOD_(NTSTATUS, AllocateBuffer)(THIS_ ULONG BufferSize, PPHYSICAL_ADDRESS PhysicalAddressConstraint) PURE;
    STDMETHOD_(void, FreeBuffer)(THIS) PURE;
    STDMETHOD_(ULONG, TransferCount)(THIS) PURE;
    STDMETHOD_(ULONG, MaximumBufferSize)(THIS) PURE;
    STDMETHOD_(ULONG, AllocatedBufferSize)(THIS) PURE;
    // The size in use, which may be smaller than AllocatedBufferSize. SetBufferSize changes it
    // without reallocating, so the new value must fit the allocation.
    STDMETHOD_(ULONG, BufferSize)(THIS) PURE;
    STDMETHOD_(void, SetBufferSize)(THIS_ ULONG BufferSize) PURE;
    STDMETHOD_(PVOID, SystemAddress)(THIS) PURE;
    STDMETHOD_(PHYSICAL_ADDRESS, PhysicalAddress)(THIS) PURE;
    STDMETHOD_(PADAPTER_OBJECT, GetAdapterObject)(THIS) PURE;
    STDMETHOD_(void, CopyTo)(THIS_ PVOID Destination, PVOID Source, ULONG ByteCount) PURE;
    STDMETHOD_(void, CopyFrom)(THIS_ PVOID Destination, PVOID Source, ULONG ByteCount) PURE;
};
typedef IDmaChannel* PDMACHANNEL;

DECLARE_INTERFACE_(IPowerNotify, IUnknown) {
    // Returns nothing, so the receiver can save or restore its hardware state but cannot refuse
    // the change.
    STDMETHOD_(void, PowerChangeNotify)(THIS_ POWER_STATE PowerState) PURE;
};
typedef IPowerNotify* PPOWERNOTIFY;

DECLARE_INTERFACE_(IPortEvents, IUnknown) {
    STDMETHOD_(void, AddEventToEventList)(THIS_ PKSEVENT_ENTRY EventEntry) PURE;
    // Signals the enabled events that match the set and id. PinId and NodeId count only when the
    // flag before them is TRUE, so a plain 0 there does not restrict anything by itself.
    STDMETHOD_(void, GenerateEventList)(THIS_ GUID* Set, ULONG EventId, BOOL PinEvent, ULONG PinId, BOOL NodeEvent,
                                        ULONG NodeId) PURE;
};
typedef IPortEvents* PPORTEVENTS;

typedef struct IRegistryKey* PREGISTRYKEY;

DECLARE_INTERFACE_(IPort, IUnknown) {
    // Ties the port to its miniport and calls back into it, so the miniport must be constructed by
    // then. It precedes PcRegisterSubdevice.
    STDMETHOD_(NTSTATUS, Init)(THIS_ PDEVICE_OBJECT DeviceObject, PIRP Irp, PUNKNOWN UnknownMiniport,
                               PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList) PURE;
    STDMETHOD_(NTSTATUS, GetDeviceProperty)(THIS_ DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                                            PVOID PropertyBuffer, PULONG ResultLength) PURE;
    STDMETHOD_(NTSTATUS, NewRegistryKey)(THIS_ PREGISTRYKEY* OutRegistryKey, PUNKNOWN OuterUnknown, ULONG RegistryKeyType,
                                         ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                                         ULONG CreateOptions, PULONG Disposition) PURE;
};
typedef IPort* PPORT;

DECLARE_INTERFACE_(IMiniport, IUnknown) {
    // Hands out a pointer, not a copy: the descriptor and the tables it points to belong to the
    // miniport and must last as long as the port uses them.
    STDMETHOD_(NTSTATUS, GetDescription)(THIS_ PPCFILTER_DESCRIPTOR* Description) PURE;
    // Finds a format that lies in both ranges. An OutputBufferLength of 0 asks only for the
    // length, and STATUS_NOT_IMPLEMENTED leaves the choice to the port's default handling.
    STDMETHOD_(NTSTATUS, DataRangeIntersection)(THIS_ ULONG PinId, PKSDATARANGE DataRange, PKSDATARANGE MatchingDataRange,
                                                ULONG OutputBufferLength, PVOID ResultantFormat,
                                                PULONG ResultantFormatLength) PURE;
};
typedef IMiniport* PMINIPORT;

// Topology
DECLARE_INTERFACE_(IPortTopology, IPort) {};
typedef IPortTopology* PPORTTOPOLOGY;

DECLARE_INTERFACE_(IMiniportTopology, IMiniport) {
    // IMiniport has no Init, so each kind of miniport adds its own with the port type it needs.
    // Here it takes slot 5, after three methods of IUnknown and two of IMiniport.
    STDMETHOD_(NTSTATUS, Init)(THIS_ PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTTOPOLOGY Port) PURE;
};
typedef IMiniportTopology* PMINIPORTTOPOLOGY;

// WaveCyclic (the adapter only checks that its port offers port events)
DECLARE_INTERFACE_(IPortWaveCyclic, IPort) {
    // Slot 6, after three methods each from IUnknown and IPort; IPortWavePci has its Notify in the
    // same slot.
    STDMETHOD_(void, Notify)(THIS_ PSERVICEGROUP ServiceGroup) PURE;
};
typedef IPortWaveCyclic* PPORTWAVECYCLIC;

// WavePci
DECLARE_INTERFACE_(IPortWavePciStream, IUnknown) {
    // Tag is a value the miniport chooses to recognise this mapping later. On success the call
    // returns one contiguous piece of the client's buffer; when none is left it fails, and the
    // miniport tries again after MappingAvailable.
    STDMETHOD_(NTSTATUS, GetMapping)(THIS_ PVOID Tag, PPHYSICAL_ADDRESS PhysicalAddress, PVOID* VirtualAddress,
                                     PULONG ByteCount, PULONG Flags) PURE;
    // Gives back a mapping by its tag once the hardware has finished with it, in the order in
    // which the mappings were obtained.
    STDMETHOD_(NTSTATUS, ReleaseMapping)(THIS_ PVOID Tag) PURE;
    STDMETHOD_(NTSTATUS, TerminatePacket)(THIS) PURE;
};
typedef IPortWavePciStream* PPORTWAVEPCISTREAM;

DECLARE_INTERFACE_(IPortWavePci, IPort) {
    // Called from the miniport's interrupt path; the port then services the members of the group
    // and the miniport later, at a lower level.
    STDMETHOD_(void, Notify)(THIS_ PSERVICEGROUP ServiceGroup) PURE;
    STDMETHOD_(NTSTATUS, NewMasterDmaChannel)(THIS_ PDMACHANNEL* DmaChannel, PUNKNOWN OuterUnknown, POOL_TYPE PoolType,
                                              PRESOURCELIST ResourceList, BOOLEAN ScatterGather,
                                              BOOLEAN Dma32BitAddresses, BOOLEAN Dma64BitAddresses,
                                              BOOLEAN IgnoreCount, DMA_WIDTH DmaWidth, DMA_SPEED DmaSpeed,
                                              ULONG MaximumLength, ULONG DmaPort) PURE;
};
typedef IPortWavePci* PPORTWAVEPCI;

DECLARE_INTERFACE_(IMiniportWavePciStream, IUnknown) {
    STDMETHOD_(NTSTATUS, SetFormat)(THIS_ PKSDATAFORMAT DataFormat) PURE;
    // States arrive one step at a time in the order of KSSTATE, so moving from stop to run takes
    // three calls, through acquire and pause.
    STDMETHOD_(NTSTATUS, SetState)(THIS_ KSSTATE State) PURE;
    STDMETHOD_(NTSTATUS, GetPosition)(THIS_ PULONGLONG Position) PURE;
    // Converts in place from bytes to units of 100 nanoseconds. At 192000 bytes a second, 96000
    // bytes become 5000000, which is half a second.
    STDMETHOD_(NTSTATUS, NormalizePhysicalPosition)(THIS_ PLONGLONG PhysicalPosition) PURE;
    STDMETHOD_(NTSTATUS, GetAllocatorFraming)(THIS_ PKSALLOCATOR_FRAMING AllocatorFraming) PURE;
    // Withdraws mappings from FirstTag through LastTag, both included, and reports how many were
    // given up. The hardware must stop using them before this returns.
    STDMETHOD_(NTSTATUS, RevokeMappings)(THIS_ PVOID FirstTag, PVOID LastTag, PULONG MappingsRevoked) PURE;
    // Sent after GetMapping has run dry, as a sign that there is more to fetch.
    STDMETHOD_(void, MappingAvailable)(THIS) PURE;
    STDMETHOD_(void, Service)(THIS) PURE;
};
typedef IMiniportWavePciStream* PMINIPORTWAVEPCISTREAM;

DECLARE_INTERFACE_(IMiniportWavePci, IMiniport) {
    // Returns a service group through the last parameter when the miniport uses one; that
    // reference passes to the port.
    STDMETHOD_(NTSTATUS, Init)(THIS_ PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTWAVEPCI Port,
                               PSERVICEGROUP* ServiceGroup) PURE;
    // Has three results: the stream, its DMA channel and its service group. Each is handed over
    // with a reference, so on failure the miniport must release what it has already created.
    STDMETHOD_(NTSTATUS, NewStream)(THIS_ PMINIPORTWAVEPCISTREAM* Stream, PUNKNOWN OuterUnknown, POOL_TYPE PoolType,
                                    PPORTWAVEPCISTREAM PortStream, ULONG Pin, BOOLEAN Capture,
                                    PKSDATAFORMAT DataFormat, PDMACHANNEL* DmaChannel,
                                    PSERVICEGROUP* ServiceGroup) PURE;
    STDMETHOD_(void, Service)(THIS) PURE;
};
typedef IMiniportWavePci* PMINIPORTWAVEPCI;

// ---------------------------------------------------------------------------------------------
// Functions

EXTERN_C_START

typedef NTSTATUS (*PCPFNSTARTDEVICE)(PDEVICE_OBJECT DeviceObject, PIRP Irp, PRESOURCELIST ResourceList);

// Called from DriverEntry. It installs port class's dispatch routines in the driver object, so
// entries that the adapter wants to handle itself are replaced afterwards.
NTSTATUS NTAPI PcInitializeAdapterDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPathName,
                                         PDRIVER_ADD_DEVICE AddDevice);
// Called from AddDevice; StartDevice runs later, when the device is started. A DeviceExtensionSize
// of 0 takes the default, and an adapter with data of its own asks for more than
// PORT_CLASS_DEVICE_EXTENSION_SIZE, 64 * 8 = 512 bytes on x64, and places its data behind them.
NTSTATUS NTAPI PcAddAdapterDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject,
                                  PCPFNSTARTDEVICE StartDevice, ULONG MaxObjects, ULONG DeviceExtensionSize);
// The new port belongs to the caller, who releases it when done; registering it as a subdevice
// takes a separate reference.
NTSTATUS NTAPI PcNewPort(PPORT* OutPort, REFCLSID ClassId);
NTSTATUS NTAPI PcRegisterSubdevice(PDEVICE_OBJECT DeviceObject, PWSTR Name, PUNKNOWN Unknown);
// Joins a pin of one subdevice to a pin of another, such as a wave filter's output to a topology
// filter's input. Both must have been registered first.
NTSTATUS NTAPI PcRegisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown, ULONG FromPin,
                                            PUNKNOWN ToUnknown, ULONG ToPin);
NTSTATUS NTAPI PcNewServiceGroup(PSERVICEGROUP* OutServiceGroup, PUNKNOWN OuterUnknown);
// Where an adapter that replaced a dispatch entry sends the requests it does not handle itself.
// Port class completes the request, so the IRP must not be touched afterwards.
NTSTATUS NTAPI PcDispatchIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// Passes the request down and waits for the lower drivers, which needs an IRQL where waiting is
// allowed.
NTSTATUS NTAPI PcForwardIrpSynchronous(PDEVICE_OBJECT DeviceObject, PIRP Irp);

EXTERN_C_END
