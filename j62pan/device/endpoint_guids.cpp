// The Core Audio identifiers the endpoint table uses, defined in this image.
#include <initguid.h>

#include <devicetopology.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>
