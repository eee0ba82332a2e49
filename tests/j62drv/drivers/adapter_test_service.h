// The J62ADAPTERTEST service as the machine installs it for the J62's child device
// (QVD\J62_01), for the driver tests and the direct-call fuzz target.
#pragma once

#include <string>

#include "kernel/winsim_kernel.h"

#include "adapter_test_driver.h"

namespace drvtest {

constexpr wchar_t kChildHardwareId[] = L"QVD\\J62_01";
// Setup class of the adapter test driver's devices (MEDIA, as the adapter driver's).
constexpr GUID kMediaClass = {0x4d36e96c, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

inline void InstallAdapterTestDriver()
{
    winsim::pnp::Service service;
    service.Name = ADAPTER_TEST_SERVICE;
    service.ImagePath = std::string(J62_IMAGE_DIR) + "/" ADAPTER_TEST_IMAGE ".so";
    service.HardwareIds = {kChildHardwareId};
    service.ClassGuid = kMediaClass;
    winsim::pnp::InstallService(service);
}

} // namespace drvtest
