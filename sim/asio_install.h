// The ASIO driver's registration on the machine (part of Machine::InstallPackage).
#pragma once
#include <string>

namespace j62sim {

// HKEY_CLASSES_ROOT\CLSID\{...}, HKEY_LOCAL_MACHINE\SOFTWARE\ASIO\<entry> and the driver's
// option key HKEY_LOCAL_MACHINE\Software\QVD\J62, as kernel paths.
extern const std::wstring kAsioClassKey;
extern const std::wstring kAsioEntryKey;
extern const std::wstring kAsioOptionsKey;

// Registers the class with its server image (J62Asio.so of the image directory by default).
void RegisterAsioDriver(const std::string& imagePath);

} // namespace j62sim
