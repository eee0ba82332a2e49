// The configuration manager's device nodes over the PnP manager's device tree: a DEVINST names a
// device instance path for the life of the machine (the same path always gets the same node),
// CM_Get_Device_IDW answers that path and CM_Get_Parent the node of the device's parent. A HID
// collection hangs below the USB device whose interface it is, as on Windows.
#include "user/hid_class.h"
#include "user/win32_internal.h"

#include <cfgmgr32.h>

namespace winsim::user {
namespace {

std::mutex g_nodesMutex;
std::vector<std::wstring>& Nodes() {
    static auto* n = new std::vector<std::wstring>;
    return *n;
}

// The instance path of a node; false for a node never handed out.
bool PathOf(DEVINST node, std::wstring* path) {
    std::lock_guard<std::mutex> lock(g_nodesMutex);
    if (node == 0 || node > Nodes().size()) return false;
    *path = Nodes()[node - 1];
    return true;
}

// The device object of a present device instance; null when none.
PDEVICE_OBJECT PdoOf(const std::wstring& path) {
    for (const pnp::DeviceInfo& d : pnp::Devices())
        if (detail::EqualNoCase(d.InstancePath, path) && d.State != pnp::DeviceState::Removed) return d.Pdo;
    return nullptr;
}

// The checks every call of a node makes, then the node's instance path.
CONFIGRET NodePath(const void* out, DEVINST node, ULONG flags, std::wstring* path) {
    if (!out) return CR_INVALID_POINTER;
    if (flags) return CR_INVALID_FLAG;
    return PathOf(node, path) ? CR_SUCCESS : CR_INVALID_DEVNODE;
}

} // namespace

DWORD DevInstOfInstancePath(const std::wstring& instancePath) {
    std::lock_guard<std::mutex> lock(g_nodesMutex);
    std::vector<std::wstring>& nodes = Nodes();
    for (size_t i = 0; i < nodes.size(); ++i)
        if (detail::EqualNoCase(nodes[i], instancePath)) return (DEVINST)(i + 1);
    nodes.push_back(instancePath);
    return (DEVINST)nodes.size();
}

} // namespace winsim::user

using namespace winsim;
using namespace winsim::user;

CONFIGRET WINAPI CM_Get_Parent(PDEVINST parent, DEVINST node, ULONG flags) {
    UserCall call("CM_Get_Parent");
    std::wstring path;
    if (parent) *parent = 0;
    if (CONFIGRET r = NodePath(parent, node, flags, &path); r != CR_SUCCESS) return r;
    PDEVICE_OBJECT pdo = PdoOf(path);
    if (!pdo) return CR_NO_SUCH_DEVNODE;
    pnp::DeviceInfo info;
    if (!pnp::FindDevice(pdo, &info)) return CR_NO_SUCH_DEVNODE;
    PDEVICE_OBJECT up = info.Parent;
    if (!up)
        for (const hid::CollectionInfo& c : hid::Collections())
            if (c.Pdo == pdo) up = c.UsbPdo;
    pnp::DeviceInfo upInfo;
    if (!up || !pnp::FindDevice(up, &upInfo)) return CR_NO_SUCH_DEVNODE;
    *parent = DevInstOfInstancePath(upInfo.InstancePath);
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Device_ID_Size(PULONG length, DEVINST node, ULONG flags) {
    UserCall call("CM_Get_Device_ID_Size");
    std::wstring path;
    if (length) *length = 0;
    if (CONFIGRET r = NodePath(length, node, flags, &path); r != CR_SUCCESS) return r;
    *length = (ULONG)path.size();
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Device_IDW(DEVINST node, PWCHAR buffer, ULONG length, ULONG flags) {
    UserCall call("CM_Get_Device_IDW");
    std::wstring path;
    if (CONFIGRET r = NodePath(buffer, node, flags, &path); r != CR_SUCCESS) return r;
    // As on Windows, the terminator is left out when the ID exactly fills the buffer.
    if (path.size() > length) return CR_BUFFER_SMALL;
    for (size_t i = 0; i < path.size(); ++i) buffer[i] = (WCHAR)path[i];
    if (path.size() < length) buffer[path.size()] = 0;
    return CR_SUCCESS;
}
