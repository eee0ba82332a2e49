// Kernel streaming: identifiers of properties, methods and events, data formats and ranges,
// pin descriptors, states, allocator framing, property descriptions and the general, pin and
// topology property sets, with the Windows x64 layouts.
//
// GUIDs come in two forms, as in the Windows headers: NAME, a GUID constant, and
// STATICGUIDOF(NAME), its value as an initializer list for static tables.
#pragma once

#include "wdm.h"

#ifndef STATUS_NO_MATCH
// Supplies the shared vocabulary by which streaming filters describe themselves and clients query
// them. A request starts with a KSIDENTIFIER naming a set, an item in it and flags for the
// operation; pin and node requests append an index to it. Pin descriptors gather the interfaces,
// mediums and data ranges a pin accepts, and connection records join pins and nodes into a
// topology. Several records are headers with variable data behind them, so their size fields
// matter as much as their types.
#define STATUS_NO_MATCH ((NTSTATUS)0xC0000272L)
#endif

// Token pasting stops the argument from being expanded first, so it must be the plain name.
// STATICGUIDOF(KSCATEGORY_AUDIO) becomes STATIC_KSCATEGORY_AUDIO and then its eleven values,
// without braces; the table entry has to supply those.
#define STATICGUIDOF(guid) STATIC_##guid
// The matching STATIC_ macro must be defined before this is used. Being inline, the constant is
// one object across the program, so tables in different units can store its address.
#define WINSIM_KS_GUID(name) inline constexpr GUID name = {STATIC_##name}
#ifndef IsEqualGUIDAligned
#define IsEqualGUIDAligned(a, b) IsEqualGUID(a, b)
#endif
#ifndef SIZEOF_ARRAY
// Valid for true arrays only: on a pointer it would divide the pointer's size by the element's
// size.
#define SIZEOF_ARRAY(a) (sizeof(a) / sizeof((a)[0]))
#endif

// ---------------------------------------------------------------------------------------------
// Identifiers

typedef struct {
    union {
        struct {
            GUID Set;
            ULONG Id;
            ULONG Flags;
        };
        // Never holds data; its type raises the alignment to 8 bytes, which the four-byte members
        // of the structure would not do. The size is 24 bytes: 16 for the GUID and 4 for each
        // ULONG.
        LONGLONG Alignment;
    };
} KSIDENTIFIER, *PKSIDENTIFIER;
// These are aliases of one type, so the compiler will not notice a method passed where a property
// is expected, and overloads cannot tell them apart.
typedef KSIDENTIFIER KSPROPERTY, *PKSPROPERTY, KSMETHOD, *PKSMETHOD, KSEVENT, *PKSEVENT;
typedef KSIDENTIFIER KSPIN_INTERFACE, *PKSPIN_INTERFACE, KSPIN_MEDIUM, *PKSPIN_MEDIUM;

// The operations are single bits for the Flags of a request, and they can be combined: an item
// that can be read and written carries 0x1 | 0x2 = 0x3.
#define KSPROPERTY_TYPE_GET 0x00000001
#define KSPROPERTY_TYPE_SET 0x00000002
#define KSPROPERTY_TYPE_SETSUPPORT 0x00000100
#define KSPROPERTY_TYPE_BASICSUPPORT 0x00000200
#define KSPROPERTY_TYPE_RELATIONS 0x00000400
#define KSPROPERTY_TYPE_SERIALIZESET 0x00000800
#define KSPROPERTY_TYPE_DEFAULTVALUES 0x00010000
#define KSPROPERTY_TYPE_TOPOLOGY 0x10000000

typedef struct {
    // Must stay first, so that a pointer to the record is also a pointer to its KSPROPERTY and the
    // handler can read Set and Id before it knows the longer form.
    KSPROPERTY Property;
    ULONG PinId;
    ULONG Reserved;
} KSP_PIN, *PKSP_PIN;

typedef struct {
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
} KSP_NODE, *PKSP_NODE;

typedef struct {
    // Counts the bytes of this header as well as of the Count items that follow it: two GUIDs give
    // 8 + 2 * 16 = 40.
    ULONG Size;
    ULONG Count;
} KSMULTIPLE_ITEM, *PKSMULTIPLE_ITEM;

// Opaque: an event a client enabled, kept by port class.
typedef struct _KSEVENT_ENTRY KSEVENT_ENTRY, *PKSEVENT_ENTRY;

// ---------------------------------------------------------------------------------------------
// Data formats and ranges

typedef union {
    struct {
        // Covers the whole format including whatever follows these 64 bytes, so it leads to the
        // next entry in a packed list. A format followed by an 18-byte WAVEFORMATEX has 64 + 18 =
        // 82.
        ULONG FormatSize;
        ULONG Flags;
        ULONG SampleSize;
        ULONG Reserved;
        GUID MajorFormat;
        GUID SubFormat;
        GUID Specifier;
    };
    LONGLONG Alignment;
} KSDATAFORMAT, *PKSDATAFORMAT, KSDATARANGE, *PKSDATARANGE;

#define KSDATAFORMAT_ATTRIBUTES 0x2
#define KSDATARANGE_ATTRIBUTES 0x2

// {00000000-0000-0000-0000-000000000000}
#define STATIC_KSDATAFORMAT_TYPE_WILDCARD 0x00000000, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
WINSIM_KS_GUID(KSDATAFORMAT_TYPE_WILDCARD);
// An alias of the type wildcard, resolved when the macro result is scanned again. The wildcards
// for type, subtype and specifier have equal values, so only the field in which one stands tells
// what it leaves open.
#define STATIC_KSDATAFORMAT_SUBTYPE_WILDCARD STATIC_KSDATAFORMAT_TYPE_WILDCARD
WINSIM_KS_GUID(KSDATAFORMAT_SUBTYPE_WILDCARD);
// {0F6417D6-C318-11D0-A43F-00A0C9223196}
#define STATIC_KSDATAFORMAT_SPECIFIER_NONE 0x0F6417D6, 0xC318, 0x11D0, 0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96
WINSIM_KS_GUID(KSDATAFORMAT_SPECIFIER_NONE);
#define STATIC_KSDATAFORMAT_SPECIFIER_WILDCARD STATIC_KSDATAFORMAT_TYPE_WILDCARD
WINSIM_KS_GUID(KSDATAFORMAT_SPECIFIER_WILDCARD);

// ---------------------------------------------------------------------------------------------
// Pins

typedef enum {
    // Starts at 1, so a descriptor left zeroed does not pass for an input pin.
    KSPIN_DATAFLOW_IN = 1,
    KSPIN_DATAFLOW_OUT,
} KSPIN_DATAFLOW, *PKSPIN_DATAFLOW;

typedef enum {
    KSPIN_COMMUNICATION_NONE,
    KSPIN_COMMUNICATION_SINK,
    KSPIN_COMMUNICATION_SOURCE,
    KSPIN_COMMUNICATION_BOTH,
    KSPIN_COMMUNICATION_BRIDGE,
} KSPIN_COMMUNICATION, *PKSPIN_COMMUNICATION;

typedef struct {
    ULONG InterfacesCount;
    const KSPIN_INTERFACE* Interfaces;
    ULONG MediumsCount;
    const KSPIN_MEDIUM* Mediums;
    ULONG DataRangesCount;
    // An array of pointers, unlike Interfaces and Mediums, which are contiguous arrays: ranges
    // differ in length behind their common header and could not be indexed directly.
    const PKSDATARANGE* DataRanges;
    KSPIN_DATAFLOW DataFlow;
    KSPIN_COMMUNICATION Communication;
    const GUID* Category;
    const GUID* Name;
    union {
        // First in the union, so a static table that ends in a plain 0 initialises this member and
        // with it the constrained count, which lies on the same bytes.
        LONGLONG Reserved;
        struct {
            ULONG ConstrainedDataRangesCount;
            PKSDATARANGE* ConstrainedDataRanges;
        };
    };
} KSPIN_DESCRIPTOR, *PKSPIN_DESCRIPTOR;

typedef struct {
    ULONG PossibleCount;
    ULONG CurrentCount;
} KSPIN_CINSTANCES, *PKSPIN_CINSTANCES;

// What a client creates a pin with: the pin id, then its data format follows the record.
typedef struct {
    KSPIN_INTERFACE Interface;
    KSPIN_MEDIUM Medium;
    ULONG PinId;
    HANDLE PinToHandle;
    KSIDENTIFIER Priority;
} KSPIN_CONNECT, *PKSPIN_CONNECT;

typedef enum {
    // The order matters: a stream moves between stop and run through the neighbouring states, so 0
    // to 3 on the way up and back down.
    KSSTATE_STOP,
    KSSTATE_ACQUIRE,
    KSSTATE_PAUSE,
    KSSTATE_RUN,
} KSSTATE, *PKSSTATE;

// All bits set, because 0 is already the index of the first node. It marks an end of a connection
// that lies on the filter itself, where the pin number is then a filter pin.
#define KSFILTER_NODE ((ULONG)-1)
#define KSNODEPIN_STANDARD_OUT 0
#define KSNODEPIN_STANDARD_IN 1

// Filter pin 0 feeding node 0 is {KSFILTER_NODE, 0, 0, KSNODEPIN_STANDARD_IN}; node 0 feeding
// filter pin 1 is {0, KSNODEPIN_STANDARD_OUT, KSFILTER_NODE, 1}.
typedef struct {
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
} KSTOPOLOGY_CONNECTION, *PKSTOPOLOGY_CONNECTION;

// ---------------------------------------------------------------------------------------------
// Allocator framing

#define KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER 0x00000001
#define KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY 0x00000002
#define KSALLOCATOR_REQUIREMENTF_FRAME_INTEGRITY 0x00000004
#define KSALLOCATOR_REQUIREMENTF_MUST_ALLOCATE 0x00000008
#define KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY 0x80000000

typedef struct {
    union {
        ULONG OptionsFlags;
        ULONG RequirementsFlags;
    };
    POOL_TYPE PoolType;
    ULONG Frames;
    ULONG FrameSize;
    union {
        ULONG FileAlignment;
        LONG FramePitch;
    };
    ULONG Reserved;
} KSALLOCATOR_FRAMING, *PKSALLOCATOR_FRAMING;

// ---------------------------------------------------------------------------------------------
// Property descriptions (BASICSUPPORT answers)

typedef struct {
    ULONG AccessFlags;
    // Covers this record and the member lists behind it. One list with a single stepped range
    // takes 40 + 16 + 16 = 72 bytes: description, members header, KSPROPERTY_STEPPING_LONG.
    ULONG DescriptionSize;
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    ULONG Reserved;
} KSPROPERTY_DESCRIPTION, *PKSPROPERTY_DESCRIPTION;

// The first three are alternatives for MembersFlags, not bits: VALUES is 3, so masking with RANGES
// would match it too. The FLAG names belong in the separate Flags field, where 1 means something
// else.
#define KSPROPERTY_MEMBER_RANGES 0x00000001
#define KSPROPERTY_MEMBER_STEPPEDRANGES 0x00000002
#define KSPROPERTY_MEMBER_VALUES 0x00000003
#define KSPROPERTY_MEMBER_FLAG_DEFAULT 0x00000001
#define KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL 0x00000002
#define KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_UNIFORM 0x00000004

typedef struct {
    ULONG MembersFlags;
    ULONG MembersSize;
    ULONG MembersCount;
    ULONG Flags;
} KSPROPERTY_MEMBERSHEADER, *PKSPROPERTY_MEMBERSHEADER;

// The same eight bytes seen as signed or unsigned. The property's type decides which to read: a
// signed minimum of -1 reads as 4294967295 through the other pair.
typedef union {
    struct {
        LONG SignedMinimum;
        LONG SignedMaximum;
    };
    struct {
        ULONG UnsignedMinimum;
        ULONG UnsignedMaximum;
    };
} KSPROPERTY_BOUNDS_LONG, *PKSPROPERTY_BOUNDS_LONG;

typedef struct {
    // Distance between neighbouring values within Bounds: 0 to 100 in steps of 10 allows eleven
    // values.
    ULONG SteppingDelta;
    ULONG Reserved;
    KSPROPERTY_BOUNDS_LONG Bounds;
} KSPROPERTY_STEPPING_LONG, *PKSPROPERTY_STEPPING_LONG;

// Variant types that property descriptions name.
#ifndef VT_I4
#define VT_I4 3
// The guard tests VT_I4 alone, so a header that defined that name earlier must have brought this
// one and VT_UI4 along.
#define VT_BOOL 11
#define VT_UI4 19
#endif

// {97E99BA0-BDEA-11CF-A5D6-28DB04C10000}
#define STATIC_KSPROPTYPESETID_General 0x97E99BA0, 0xBDEA, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00
WINSIM_KS_GUID(KSPROPTYPESETID_General);

// ---------------------------------------------------------------------------------------------
// Property sets

// {1464EDA5-6A8F-11D1-9AA7-00A0C9223196}
#define STATIC_KSPROPSETID_General 0x1464EDA5, 0x6A8F, 0x11D1, 0x9A, 0xA7, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96
WINSIM_KS_GUID(KSPROPSETID_General);
typedef enum {
    KSPROPERTY_GENERAL_COMPONENTID,
} KSPROPERTY_GENERAL;

typedef struct {
    GUID Manufacturer;
    GUID Product;
    GUID Component;
    GUID Name;
    ULONG Version;
    ULONG Revision;
} KSCOMPONENTID, *PKSCOMPONENTID;

// {8C134960-51AD-11CF-878A-94F801C10000}
#define STATIC_KSPROPSETID_Pin 0x8C134960, 0x51AD, 0x11CF, 0x87, 0x8A, 0x94, 0xF8, 0x01, 0xC1, 0x00, 0x00
WINSIM_KS_GUID(KSPROPSETID_Pin);
// The position in the list is the Id sent in requests, from 0 for CINSTANCES to 14 for
// PROPOSEDATAFORMAT; an insertion in the middle would renumber those after it. Ids restart at 0 in
// each set, so Set has to be compared as well.
typedef enum {
    KSPROPERTY_PIN_CINSTANCES,
    KSPROPERTY_PIN_CTYPES,
    KSPROPERTY_PIN_DATAFLOW,
    KSPROPERTY_PIN_DATARANGES,
    KSPROPERTY_PIN_DATAINTERSECTION,
    KSPROPERTY_PIN_INTERFACES,
    KSPROPERTY_PIN_MEDIUMS,
    KSPROPERTY_PIN_COMMUNICATION,
    KSPROPERTY_PIN_GLOBALCINSTANCES,
    KSPROPERTY_PIN_NECESSARYINSTANCES,
    KSPROPERTY_PIN_PHYSICALCONNECTION,
    KSPROPERTY_PIN_CATEGORY,
    KSPROPERTY_PIN_NAME,
    KSPROPERTY_PIN_CONSTRAINEDDATARANGES,
    KSPROPERTY_PIN_PROPOSEDATAFORMAT,
} KSPROPERTY_PIN;

// {720D4AC0-7533-11D0-A5D6-28DB04C10000}
#define STATIC_KSPROPSETID_Topology 0x720D4AC0, 0x7533, 0x11D0, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00
WINSIM_KS_GUID(KSPROPSETID_Topology);
typedef enum {
    KSPROPERTY_TOPOLOGY_CATEGORIES,
    KSPROPERTY_TOPOLOGY_NODES,
    KSPROPERTY_TOPOLOGY_CONNECTIONS,
    KSPROPERTY_TOPOLOGY_NAME,
} KSPROPERTY_TOPOLOGY;

// {6994AD04-93EF-11D0-A3CC-00A0C9223196}
#define STATIC_KSCATEGORY_AUDIO 0x6994AD04, 0x93EF, 0x11D0, 0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96
WINSIM_KS_GUID(KSCATEGORY_AUDIO);
