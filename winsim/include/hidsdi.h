// The HID class's user-mode library: the interface class GUID, a collection's attributes and
// its preparsed data. Reports themselves travel with ReadFile and WriteFile on the collection.
#pragma once
#include "windows.h"
#include "hidpi.h"

EXTERN_C_START

#define HIDSDIAPI EXTERN_C __attribute__((visibility("default")))

typedef struct _HIDD_ATTRIBUTES {
    ULONG Size; // sizeof(HIDD_ATTRIBUTES), set by the caller
    USHORT VendorID;
    USHORT ProductID;
    USHORT VersionNumber;
} HIDD_ATTRIBUTES, *PHIDD_ATTRIBUTES;

static_assert(sizeof(HIDD_ATTRIBUTES) == 12, "HIDD_ATTRIBUTES size");

HIDSDIAPI void NTAPI HidD_GetHidGuid(LPGUID HidGuid);
HIDSDIAPI BOOLEAN NTAPI HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes);
HIDSDIAPI BOOLEAN NTAPI HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData);
HIDSDIAPI BOOLEAN NTAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData);

EXTERN_C_END
