// Size rules shared by the wave and topology property handlers.
#include "property_helpers.h"

// Settles how large a property value buffer must be before anything is written into it or a
// handler uses it. Both functions answer an empty buffer with the size needed and
// STATUS_BUFFER_OVERFLOW, and set ValueSize to 0 when the buffer does not fit.
NTSTATUS PropertyHandler_BasicSupport(PPCPROPERTY_REQUEST PropertyRequest, ULONG AccessFlags, ULONG PropertyType)
{
    ULONG size = PropertyRequest->ValueSize;
    if (size >= sizeof(KSPROPERTY_DESCRIPTION) && PropertyType != PROPERTY_NO_TYPE) {
        PKSPROPERTY_DESCRIPTION description = (PKSPROPERTY_DESCRIPTION)PropertyRequest->Value;
        description->AccessFlags = AccessFlags;
        description->DescriptionSize = sizeof(KSPROPERTY_DESCRIPTION);
        description->PropTypeSet.Set = KSPROPTYPESETID_General;
        description->PropTypeSet.Id = PropertyType;
        description->PropTypeSet.Flags = 0;
        description->MembersListCount = 0;
        description->Reserved = 0;
        PropertyRequest->ValueSize = sizeof(KSPROPERTY_DESCRIPTION);
        return STATUS_SUCCESS;
    }
    // Also the path for PROPERTY_NO_TYPE, however large the buffer is: without a type there is no
    // description to fill in.
    if (size >= sizeof(ULONG)) {
        *(PULONG)PropertyRequest->Value = AccessFlags;
        PropertyRequest->ValueSize = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    if (size == 0) {
        PropertyRequest->ValueSize = sizeof(KSPROPERTY_DESCRIPTION);
        return STATUS_BUFFER_OVERFLOW;
    }
    PropertyRequest->ValueSize = 0;
    return STATUS_BUFFER_TOO_SMALL;
}

NTSTATUS ValidatePropertyParams(PPCPROPERTY_REQUEST PropertyRequest, ULONG ValueSize, ULONG InstanceSize)
{
    if (PropertyRequest == NULL || ValueSize == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status;
    // The size query is answered before InstanceSize is looked at, so it succeeds in reporting the
    // size even with a short instance.
    if (PropertyRequest->ValueSize == 0) {
        PropertyRequest->ValueSize = ValueSize;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (PropertyRequest->ValueSize < ValueSize || PropertyRequest->InstanceSize < InstanceSize) {
        status = STATUS_BUFFER_TOO_SMALL;
    } else if (PropertyRequest->ValueSize == ValueSize && PropertyRequest->Value != NULL) {
        return STATUS_SUCCESS;
    } else {
        // Only an exact size passes: 8 bytes offered for a 4-byte value end here, as does a NULL
        // Value.
        status = STATUS_UNSUCCESSFUL;
    }
    PropertyRequest->ValueSize = 0;
    return status;
}
