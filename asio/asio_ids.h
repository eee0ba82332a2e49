// The identity of the J62's ASIO driver: its class identifier (registered by the installer
// under HKEY_CLASSES_ROOT\CLSID and named by the driver's entry under
// HKEY_LOCAL_MACHINE\SOFTWARE\ASIO), its names and the key of its options.
#pragma once
#include <guiddef.h>

// {6C3E4A52-9F1D-4B7A-8E25-3D0C7F1A6B49}
DEFINE_GUID(CLSID_J62Asio, 0x6c3e4a52, 0x9f1d, 0x4b7a, 0x8e, 0x25, 0x3d, 0x0c, 0x7f, 0x1a, 0x6b, 0x49);
#define J62ASIO_CLSID_TEXT "{6C3E4A52-9F1D-4B7A-8E25-3D0C7F1A6B49}"

#define J62ASIO_DRIVER_NAME "QVD J62 ASIO DRIVER"
#define J62ASIO_CLASS_NAME "Asio 2.0"
#define J62ASIO_ENTRY_NAME "QVD J62 ASIO"   // subkey of HKEY_LOCAL_MACHINE\SOFTWARE\ASIO
#define J62ASIO_MODULE_NAME "j62asio.dll"
#define J62ASIO_OPTIONS_KEY "Software\\QVD\\J62"
