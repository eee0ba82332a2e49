// The simulated machine: winsim booted with the J62 driver package installed, the modelled J62
// plugged into the root hub on request. Virtual time by default: Advance moves the clock frame
// by frame, each step running until every machine thread waits again.
//
//   j62sim::Machine machine;
//   machine.InstallPackage();
//   hwmodel::J62Model& j62 = machine.PlugJ62();
//   machine.Advance(100);
//   ...
//   machine.UnplugJ62();
//
// One machine exists at a time in a process; it can be built and destroyed any number of times.
// Its destruction unplugs the J62, removes every device, unloads the drivers and checks the
// pool ledger (a leak stops the program with the verifier's report).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "j62_model.h"
#include "kernel/winsim_kernel.h"

namespace j62sim {

struct MachineOptions {
    winsim::TimeMode Time = winsim::TimeMode::Virtual;
    // Registry to boot with (a fresh one when empty); keep Machine::Hive() of a machine and
    // hand it to the next one to boot "the same computer" again.
    std::shared_ptr<winsim::registry::Hive> Hive;
    // The HID class binds the HID interfaces of every device plugged in (the J62's hardware
    // mixer, PlugDevice's devices), which the panel opens through GUID_DEVINTERFACE_HID.
    bool HidClass = false;
};

class Machine {
public:
    explicit Machine(const MachineOptions& options = {});
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Installs the package's kernel driver: the J62DRV service for J62_USB_HARDWARE_ID, its
    // image from imageDir (J62_IMAGE_DIR by default) or the given image path.
    // The driver package also appears in SetupAPI's driver lists of the J62 as "J62 Controller
    // driver" of "QVD" with driverVersion (four 16-bit parts).
    void InstallPackage(const std::string& imageDirOrPath = {}, uint64_t driverVersion = kPackageDriverVersion);
    static constexpr uint64_t kPackageDriverVersion = 4ull << 48 | 1ull << 32; // 4.1.0.0
    // Installs the package's port-class adapter driver: the J62WDM service for the J62's child
    // device (QVD\J62_01), so that plugging the J62 starts both drivers. Kept apart from
    // InstallPackage: while the adapter holds the direct-call interface, the J62's device refuses
    // an orderly stop, which stories about the USB driver alone do.
    void InstallAudioAdapter(const std::string& imageDirOrPath = {});

    // Plugs a J62 into the root hub and waits until the PnP manager has dealt with it (driver
    // loaded and started, children enumerated). Returns the model attached.
    hwmodel::J62Model& PlugJ62(const hwmodel::J62Config& config = {});
    // Unplugs it (surprise removal, then removal once no handle is open) and waits for the PnP
    // manager.
    void UnplugJ62();
    bool J62Plugged() const { return pdo_ != nullptr; }

    // Plugs a further device (another vendor's HID device, a J62 variant the package does not
    // serve, ...) beside the J62; without a driver of its own it runs raw for the HID class.
    hwmodel::J62Model& PlugDevice(const hwmodel::J62Config& config);
    void UnplugDevice(hwmodel::J62Model& model);

    // QUERY_STOP + STOP, and START again, of the J62's device; the status of the query / start.
    NTSTATUS StopDevice();
    NTSTATUS StartDevice();

    // System sleep (S3 unless told) and resume, through the power manager; its status.
    NTSTATUS Sleep(SYSTEM_POWER_STATE state = PowerSystemSleeping3);
    NTSTATUS Resume();

    // Virtual time: runs ms frames of 1 ms. Real time: sleeps that long.
    void Advance(uint64_t ms);
    // Drives the clock until the PnP manager is idle; false if it was still busy after maxFrames.
    bool WaitIdle(uint64_t maxFrames = 100000);

    std::vector<std::string> DebugLog() const;

    // The J62 as the system sees it.
    hwmodel::J62Model* J62() const { return model_.get(); }
    PDEVICE_OBJECT J62Pdo() const { return pdo_; }
    winsim::pnp::DeviceState J62State() const;
    NTSTATUS J62Problem() const;
    // The WDM child device the driver enumerated (QVD\J62_01); null when there is none.
    PDEVICE_OBJECT ChildPdo() const;
    // The device's driver key (where the driver keeps "Mixer").
    std::wstring J62DriverKey() const;
    // A value of the driver key; false when absent.
    bool ReadDriverValue(const std::wstring& name, winsim::registry::Value* value) const;

    // The machine's registry; it stays valid after the machine is gone.
    std::shared_ptr<winsim::registry::Hive> Hive() const { return hive_; }

private:
    std::unique_ptr<hwmodel::J62Model> model_;
    std::vector<std::unique_ptr<hwmodel::J62Model>> unplugged_;
    PDEVICE_OBJECT pdo_ = nullptr;
    std::wstring driverKey_;
    bool hid_ = false;
    struct Extra {
        std::unique_ptr<hwmodel::J62Model> model;
        PDEVICE_OBJECT pdo = nullptr;
    };
    std::vector<Extra> extras_;
    PDEVICE_OBJECT Attach(hwmodel::J62Model* model, const hwmodel::J62Config& config);
    void Detach(PDEVICE_OBJECT pdo);
    std::shared_ptr<winsim::registry::Hive> hive_;
};

// Path of a loadable image of the package (J62_IMAGE_DIR/<name>.so).
std::string ImagePath(const std::string& name);

} // namespace j62sim
