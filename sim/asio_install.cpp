// The ASIO driver's part of the package installation, as its installer writes it: the COM
// class with its in-process server image, and the driver's entry under
// HKEY_LOCAL_MACHINE\SOFTWARE\ASIO that hosts list drivers from.
#include "asio_install.h"

#include "kernel/winsim_kernel.h"

#include <initguid.h>

#include "asio_ids.h"

namespace j62sim {
namespace {

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

void SetString(const std::wstring& key, const std::wstring& name, const std::string& value) {
    std::vector<uint16_t> data;
    for (char c : value) data.push_back((uint16_t)(unsigned char)c);
    data.push_back(0);
    winsim::registry::SetValue(key, name, REG_SZ, data.data(), data.size() * 2);
}

} // namespace

const std::wstring kAsioClassKey = L"\\Registry\\Machine\\SOFTWARE\\Classes\\CLSID\\" + Wide(J62ASIO_CLSID_TEXT);
const std::wstring kAsioEntryKey = L"\\Registry\\Machine\\SOFTWARE\\ASIO\\" + Wide(J62ASIO_ENTRY_NAME);
const std::wstring kAsioOptionsKey = L"\\Registry\\Machine\\" + Wide(J62ASIO_OPTIONS_KEY);

void RegisterAsioDriver(const std::string& imagePath) {
    SetString(kAsioClassKey, L"", J62ASIO_CLASS_NAME);
    SetString(kAsioClassKey + L"\\InprocServer32", L"", imagePath);
    SetString(kAsioClassKey + L"\\InprocServer32", L"ThreadingModel", "Apartment");
    SetString(kAsioEntryKey, L"CLSID", J62ASIO_CLSID_TEXT);
    SetString(kAsioEntryKey, L"Description", J62ASIO_DRIVER_NAME);
}

} // namespace j62sim
