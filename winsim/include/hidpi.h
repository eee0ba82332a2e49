// HID parsing: the capabilities of a collection, computed from its preparsed data (the report
// descriptor as the device returned it).
#pragma once
#include "windows.h"

// Declares the C interface for turning a collection's preparsed data into capability records.
// HidP_GetCaps comes first: its HIDP_CAPS holds report lengths and the counts of records to
// expect. The caller then allocates arrays of those sizes and has the button, value and link
// collection functions fill them, choosing input, output or feature where a report type is asked
// for. The records have fixed layouts, which the size assertions near the end hold in place.
EXTERN_C_START

#define HIDPAPI EXTERN_C __attribute__((visibility("default")))

typedef USHORT USAGE, *PUSAGE;

typedef struct _HIDP_PREPARSED_DATA* PHIDP_PREPARSED_DATA;

typedef enum _HIDP_REPORT_TYPE { HidP_Input, HidP_Output, HidP_Feature } HIDP_REPORT_TYPE;

// Severity goes into the top four bits, 0x11 into the bits from 16 up and the code into the low
// bits. HIDP_STATUS_BUFFER_TOO_SMALL is thus 0xC0000000 | 0x00110000 | 7 = 0xC0110007, negative as
// an NTSTATUS.
#define HIDP_ERROR_CODES(sev, code) ((NTSTATUS)(((sev) << 28) | (0x11 << 16) | (code)))
// Success is 0x00110000, not zero, so a result must be compared with this name or tested for being
// non-negative; a test against 0 would take success for failure.
#define HIDP_STATUS_SUCCESS (HIDP_ERROR_CODES(0x0, 0))
#define HIDP_STATUS_NULL (HIDP_ERROR_CODES(0x8, 1))
#define HIDP_STATUS_INVALID_PREPARSED_DATA (HIDP_ERROR_CODES(0xC, 1))
#define HIDP_STATUS_INVALID_REPORT_TYPE (HIDP_ERROR_CODES(0xC, 2))
#define HIDP_STATUS_INVALID_REPORT_LENGTH (HIDP_ERROR_CODES(0xC, 3))
#define HIDP_STATUS_USAGE_NOT_FOUND (HIDP_ERROR_CODES(0xC, 4))
#define HIDP_STATUS_VALUE_OUT_OF_RANGE (HIDP_ERROR_CODES(0xC, 5))
#define HIDP_STATUS_BAD_LOG_PHY_VALUES (HIDP_ERROR_CODES(0xC, 6))
#define HIDP_STATUS_BUFFER_TOO_SMALL (HIDP_ERROR_CODES(0xC, 7))
#define HIDP_STATUS_INTERNAL_ERROR (HIDP_ERROR_CODES(0xC, 8))

// Thirty-two USHORTs without padding: 5 before the reserved block, 17 in it and 10 after it, which
// makes 64 bytes.
typedef struct _HIDP_CAPS {
    USAGE Usage;
    USAGE UsagePage;
    USHORT InputReportByteLength;
    USHORT OutputReportByteLength;
    USHORT FeatureReportByteLength;
    USHORT Reserved[17];
    USHORT NumberLinkCollectionNodes;
    USHORT NumberInputButtonCaps;
    USHORT NumberInputValueCaps;
    USHORT NumberInputDataIndices;
    USHORT NumberOutputButtonCaps;
    USHORT NumberOutputValueCaps;
    USHORT NumberOutputDataIndices;
    USHORT NumberFeatureButtonCaps;
    USHORT NumberFeatureValueCaps;
    USHORT NumberFeatureDataIndices;
} HIDP_CAPS, *PHIDP_CAPS;

typedef struct _HIDP_BUTTON_CAPS {
    USAGE UsagePage;
    UCHAR ReportID;
    BOOLEAN IsAlias;
    USHORT BitField;
    USHORT LinkCollection;
    USAGE LinkUsage;
    USAGE LinkUsagePage;
    BOOLEAN IsRange;
    BOOLEAN IsStringRange;
    BOOLEAN IsDesignatorRange;
    BOOLEAN IsAbsolute;
    ULONG Reserved[10];
    // IsRange chooses the view: Range when it is set, NotRange otherwise. Both are eight USHORTs
    // over the same bytes, so Usage lies on UsageMin and DataIndex on DataIndexMin.
    union {
        struct {
            USAGE UsageMin, UsageMax;
            USHORT StringMin, StringMax;
            USHORT DesignatorMin, DesignatorMax;
            USHORT DataIndexMin, DataIndexMax;
        } Range;
        struct {
            USAGE Usage, Reserved1;
            USHORT StringIndex, Reserved2;
            USHORT DesignatorIndex, Reserved3;
            USHORT DataIndex, Reserved4;
        } NotRange;
    };
} HIDP_BUTTON_CAPS, *PHIDP_BUTTON_CAPS;

typedef struct _HIDP_VALUE_CAPS {
    USAGE UsagePage;
    UCHAR ReportID;
    BOOLEAN IsAlias;
    USHORT BitField;
    USHORT LinkCollection;
    USAGE LinkUsage;
    USAGE LinkUsagePage;
    BOOLEAN IsRange;
    BOOLEAN IsStringRange;
    BOOLEAN IsDesignatorRange;
    BOOLEAN IsAbsolute;
    BOOLEAN HasNull;
    UCHAR Reserved;
    // Width in bits of one field, while ReportCount tells how many such fields there are; a size
    // of 8 with a count of 4 takes 32 bits of the report.
    USHORT BitSize;
    USHORT ReportCount;
    USHORT Reserved2[5];
    ULONG UnitsExp;
    ULONG Units;
    LONG LogicalMin, LogicalMax;
    LONG PhysicalMin, PhysicalMax;
    union {
        struct {
            USAGE UsageMin, UsageMax;
            USHORT StringMin, StringMax;
            USHORT DesignatorMin, DesignatorMax;
            USHORT DataIndexMin, DataIndexMax;
        } Range;
        struct {
            USAGE Usage, Reserved1;
            USHORT StringIndex, Reserved2;
            USHORT DesignatorIndex, Reserved3;
            USHORT DataIndex, Reserved4;
        } NotRange;
    };
} HIDP_VALUE_CAPS, *PHIDP_VALUE_CAPS;

typedef struct _HIDP_LINK_COLLECTION_NODE {
    USAGE LinkUsage;
    USAGE LinkUsagePage;
    // Parent, NextSibling and FirstChild are positions in the returned node array, not pointers,
    // so they stay usable when the array is copied.
    USHORT Parent;
    USHORT NumberOfChildren;
    USHORT NextSibling;
    USHORT FirstChild;
    ULONG CollectionType : 8;
    ULONG IsAlias : 1;
    ULONG Reserved : 23;
    PVOID UserContext;
} HIDP_LINK_COLLECTION_NODE, *PHIDP_LINK_COLLECTION_NODE;

static_assert(sizeof(HIDP_CAPS) == 64, "HIDP_CAPS size");
static_assert(sizeof(HIDP_BUTTON_CAPS) == 72, "HIDP_BUTTON_CAPS size");
static_assert(sizeof(HIDP_VALUE_CAPS) == 72, "HIDP_VALUE_CAPS size");
static_assert(sizeof(HIDP_LINK_COLLECTION_NODE) == 24, "HIDP_LINK_COLLECTION_NODE size");

HIDPAPI NTSTATUS NTAPI HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities);
// The length is counted in records, not bytes: the capacity on entry, the number written on
// return. Here and for values it is a USHORT, but for link collection nodes a ULONG, so one
// variable cannot serve them all.
HIDPAPI NTSTATUS NTAPI HidP_GetButtonCaps(HIDP_REPORT_TYPE ReportType, PHIDP_BUTTON_CAPS ButtonCaps,
                                          PUSHORT ButtonCapsLength, PHIDP_PREPARSED_DATA PreparsedData);
HIDPAPI NTSTATUS NTAPI HidP_GetValueCaps(HIDP_REPORT_TYPE ReportType, PHIDP_VALUE_CAPS ValueCaps,
                                         PUSHORT ValueCapsLength, PHIDP_PREPARSED_DATA PreparsedData);
HIDPAPI NTSTATUS NTAPI HidP_GetLinkCollectionNodes(PHIDP_LINK_COLLECTION_NODE LinkCollectionNodes,
                                                   PULONG LinkCollectionNodesLength,
                                                   PHIDP_PREPARSED_DATA PreparsedData);

EXTERN_C_END
