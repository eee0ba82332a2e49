// Size rules shared by the wave and topology property handlers: the BASICSUPPORT answer with a
// property description or bare access flags, and the value and instance size check.
#pragma once
#include "kernel_headers.h"

#define PROPERTY_NO_TYPE 0xFFFF

NTSTATUS PropertyHandler_BasicSupport(PPCPROPERTY_REQUEST PropertyRequest, ULONG AccessFlags, ULONG PropertyType);
NTSTATUS ValidatePropertyParams(PPCPROPERTY_REQUEST PropertyRequest, ULONG ValueSize, ULONG InstanceSize);
