/*
 * Boots the simulated Windows, installs the J62's drivers in it and plugs device models into its
 * USB bus. The constructor boots and the destructor shuts down, so the other methods work on a
 * running system. Attach and Detach do the shared work for the main J62, kept in model_ and pdo_,
 * and for further devices in extras_. A null pdo_ means that the main J62 is unplugged, and the
 * queries then answer with a fallback instead of asking the PnP manager. Models taken off the bus
 * are kept until shutdown, so references handed out earlier stay valid.
 */
#include "machine.h"

#include <cstdio>
#include <cwchar>

#include "asio_install.h"
#include "j62_ids.h"
#include "usb/usb_host.h"
#include "user/hid_class.h"
#include "user/user_mode.h"

#ifndef J62_IMAGE_DIR
// Used when the build doesn't define the folder; being relative, it depends on the working
// directory.
#define J62_IMAGE_DIR "images"
#endif

namespace j62sim {
namespace {

// Setup class of audio devices (MEDIA), where their driver keys live.
constexpr GUID kMediaClass = {0x4d36e96c, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// Pads to four capital digits, as in USB hardware ids: 0x5A becomes 005A.
std::wstring Hex4(uint16_t v) {
    wchar_t buf[8];
    swprintf(buf, 8, L"%04X", v);
    return buf;
}

// The image of a driver: from the package's image folder, a folder given, or a path given.
std::string ImageFrom(const std::string& dirOrPath, const std::string& name) {
    if (dirOrPath.empty()) return std::string(J62_IMAGE_DIR) + "/" + name + ".so";
    // A path ending in .so is used as it stands, whatever the driver's name. Anything else is a
    // folder: "out" with J62DRV gives out/J62DRV.so.
    if (dirOrPath.size() > 3 && dirOrPath.compare(dirOrPath.size() - 3, 3, ".so") == 0) return dirOrPath;
    return dirOrPath + "/" + name + ".so";
}

} // namespace

std::string ImagePath(const std::string& name) { return std::string(J62_IMAGE_DIR) + "/" + name + ".so"; }

Machine::Machine(const MachineOptions& options) {
    winsim::BootOptions boot;
    boot.Time = options.Time;
    boot.Hive = options.Hive;
    winsim::Boot(boot);
    // Read after the boot, which is given the hive from the options.
    hive_ = winsim::registry::CurrentHive();
    hid_ = options.HidClass;
}

// Devices are detached while the system still runs, then it shuts down, and only then are the
// models freed, since drivers may hold on to them until the end. Each UnplugDevice call erases the
// last extra, so the loop ends.
Machine::~Machine() {
    if (pdo_) UnplugJ62();
    while (!extras_.empty()) UnplugDevice(*extras_.back().model);
    winsim::Shutdown();
    model_.reset();
    unplugged_.clear();
}

void Machine::InstallPackage(const std::string& imageDirOrPath, uint64_t driverVersion) {
    // The ASIO image's folder is cut from this path below: images/J62DRV.so gives images/. Without
    // a slash, npos + 1 wraps to 0 and the bare file name remains.
    std::string image = ImageFrom(imageDirOrPath, "J62DRV");
    winsim::pnp::Service service;
    service.Name = L"J62DRV";
    service.ImagePath = image;
    service.HardwareIds = {J62_USB_HARDWARE_ID};
    service.ClassGuid = kMediaClass;
    winsim::pnp::InstallService(service);
    winsim::user::DriverPackage package;
    package.HardwareIds = {J62_USB_HARDWARE_ID};
    package.Description = u"J62 Controller driver";
    package.MfgName = u"QVD";
    package.ProviderName = u"QVD";
    package.DriverVersion = driverVersion;
    winsim::user::InstallDriverPackage(package);
    // The ASIO driver's image lies beside the driver's.
    RegisterAsioDriver(image.substr(0, image.find_last_of('/') + 1) + "J62Asio.so");
}

void Machine::InstallAudioAdapter(const std::string& imageDirOrPath) {
    std::string image = ImageFrom(imageDirOrPath, "J62WDM");
    winsim::pnp::Service service;
    service.Name = L"J62WDM";
    service.ImagePath = image;
    service.HardwareIds = {L"QVD\\J62_01"};
    service.ClassGuid = kMediaClass;
    winsim::pnp::InstallService(service);
}

PDEVICE_OBJECT Machine::Attach(hwmodel::J62Model* model, const hwmodel::J62Config& config) {
    std::wstring id = L"USB\\VID_" + Hex4(config.vendorId) + L"&PID_" + Hex4(config.productId);
    winsim::usb::UsbDeviceIds ids;
    // The more specific id, with the revision, comes first, as Windows ranks hardware ids by their
    // order.
    ids.HardwareIds = {id + L"&REV_" + Hex4(config.bcdDevice), id};
    ids.CompatibleIds = {L"USB\\Class_01&SubClass_01&Prot_00", L"USB\\Class_01&SubClass_01", L"USB\\Class_01"};
    ids.DeviceId = id;
    ids.DeviceDescription = L"J62";
    ids.RawDeviceOK = hid_;
    PDEVICE_OBJECT pdo = winsim::usb::AttachDevice(model, ids);
    // A timeout only warns, and the device stays attached.
    if (!WaitIdle()) fprintf(stderr, "j62sim: the PnP manager is still busy with a new device\n");
    if (hid_) winsim::hid::AttachHidInterfaces(pdo);
    return pdo;
}

// Undoes Attach in reverse: the HID interfaces go before the USB device they were attached to.
void Machine::Detach(PDEVICE_OBJECT pdo) {
    if (hid_) winsim::hid::DetachHidInterfaces(pdo);
    winsim::usb::DetachDevice(pdo);
    if (!WaitIdle()) fprintf(stderr, "j62sim: the PnP manager is still busy removing a device\n");
}

hwmodel::J62Model& Machine::PlugJ62(const hwmodel::J62Config& config) {
    if (pdo_) UnplugJ62();
    // The previous model is set aside rather than destroyed, because callers may still hold the
    // reference PlugJ62 gave them.
    if (model_) unplugged_.push_back(std::move(model_));
    model_ = std::make_unique<hwmodel::J62Model>(config);
    pdo_ = Attach(model_.get(), config);
    // Remembered so that J62DriverKey still answers after the device is unplugged.
    driverKey_ = winsim::pnp::DriverKeyPath(pdo_);
    return *model_;
}

void Machine::UnplugJ62() {
    if (!pdo_) return;
    PDEVICE_OBJECT pdo = pdo_;
    // Cleared before Detach, so the J62 already counts as unplugged while the removal runs. The
    // model itself stays in model_.
    pdo_ = nullptr;
    Detach(pdo);
}

hwmodel::J62Model& Machine::PlugDevice(const hwmodel::J62Config& config) {
    Extra extra;
    extra.model = std::make_unique<hwmodel::J62Model>(config);
    extra.pdo = Attach(extra.model.get(), config);
    extras_.push_back(std::move(extra));
    // The model lives on the heap, so this reference survives later growth of extras_.
    return *extras_.back().model;
}

// Finds the device by the model's address; one that isn't in extras_, such as the main J62, is
// left alone.
void Machine::UnplugDevice(hwmodel::J62Model& model) {
    for (auto it = extras_.begin(); it != extras_.end(); ++it)
        if (it->model.get() == &model) {
            PDEVICE_OBJECT pdo = it->pdo;
            it->pdo = nullptr;
            if (pdo) Detach(pdo);
            unplugged_.push_back(std::move(it->model));
            extras_.erase(it);
            // Must return here, as the erase has invalidated the iterator.
            return;
        }
}

NTSTATUS Machine::StopDevice() { return pdo_ ? winsim::pnp::StopDevice(pdo_) : STATUS_NO_SUCH_DEVICE; }

NTSTATUS Machine::StartDevice() { return pdo_ ? winsim::pnp::StartDevice(pdo_) : STATUS_NO_SUCH_DEVICE; }

NTSTATUS Machine::Sleep(SYSTEM_POWER_STATE state) { return winsim::power::SleepSystem(state); }

NTSTATUS Machine::Resume() { return winsim::power::ResumeSystem(); }

void Machine::Advance(uint64_t ms) { winsim::Advance(ms); }

bool Machine::WaitIdle(uint64_t maxFrames) { return winsim::pnp::WaitIdle(maxFrames); }

std::vector<std::string> Machine::DebugLog() const { return winsim::DebugLog(); }

winsim::pnp::DeviceState Machine::J62State() const {
    winsim::pnp::DeviceInfo info;
    // Unplugged and unknown to the PnP manager both read as Removed.
    if (!pdo_ || !winsim::pnp::FindDevice(pdo_, &info)) return winsim::pnp::DeviceState::Removed;
    return info.State;
}

NTSTATUS Machine::J62Problem() const {
    winsim::pnp::DeviceInfo info;
    if (!pdo_ || !winsim::pnp::FindDevice(pdo_, &info)) return STATUS_NO_SUCH_DEVICE;
    return info.Problem;
}

PDEVICE_OBJECT Machine::ChildPdo() const {
    if (!pdo_) return nullptr;
    auto children = winsim::pnp::Children(pdo_);
    return children.empty() ? nullptr : children.front();
}

std::wstring Machine::J62DriverKey() const { return pdo_ ? winsim::pnp::DriverKeyPath(pdo_) : driverKey_; }

bool Machine::ReadDriverValue(const std::wstring& name, winsim::registry::Value* value) const {
    std::wstring key = J62DriverKey();
    // The key is empty until a J62 has been plugged in, and the read then fails without touching
    // the registry.
    return !key.empty() && winsim::registry::GetValue(key, name, value);
}

} // namespace j62sim
