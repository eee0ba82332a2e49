/*
 * Finds the first present device interface of one GUID through SetupAPI and opens its path for
 * reading and writing. OpenControlInterface relies on FirstControlInterfacePath, whose empty
 * string it turns into INVALID_HANDLE_VALUE, so a caller tests one value for both a missing device
 * and a failed open.
 */
#include "control_interface.h"

#include <setupapi.h>

#include <vector>

#include "j62_control.h"

namespace j62sim {

std::u16string FirstControlInterfacePath()
{
    std::u16string path;
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_CONTROL_INTERFACE, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return path;
    }
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_CONTROL_INTERFACE, 0, &data)) {
        DWORD required = 0;
        // This call passes no buffer and only fetches the size in bytes that the second call
        // needs.
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
        std::vector<BYTE> block(required);
        auto* detail = (PSP_DEVICE_INTERFACE_DETAIL_DATA_W)block.data();
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr)) {
            path = detail->DevicePath;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return path;
}

HANDLE OpenControlInterface()
{
    std::u16string path = FirstControlInterfacePath();
    if (path.empty()) {
        return INVALID_HANDLE_VALUE;
    }
    // Both share flags let other programs hold the interface open too.
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace j62sim
