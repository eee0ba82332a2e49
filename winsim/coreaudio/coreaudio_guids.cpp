// The class, interface and property-key identifiers of Core Audio, defined once in winsim (weak
// definitions: a client may define them too).
#include <initguid.h>

#include <devicetopology.h>
#include <endpointvolume.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>
#include <propsys.h>
