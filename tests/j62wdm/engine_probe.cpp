/*
 * Copies the USB audio driver's live engine state into a plain EngineView, so that tests can
 * compare it without the driver's own types. It walks from the J62's device stack through the core
 * to the engine and returns an empty view, with present false, as soon as one link is missing.
 */
#include "engine_probe.h"

#include "kernel/winsim_kernel.h"

#define J62_KERNEL_MODE 1 // the driver's records, as the driver sees them
#include "audio_core.h"
#include "usb_common.h"

namespace j62test {

EngineView ViewEngine(const j62sim::Machine& machine)
{
    EngineView v;
    if (!machine.J62Pdo()) return v;
    PDEVICE_OBJECT fdo = winsim::pnp::TopOfStack(machine.J62Pdo());
    // With the PDO on top no driver is attached, and a child device's extension is no
    // FDO_EXTENSION; the cast below needs both ruled out.
    if (!fdo || fdo == machine.J62Pdo() || !fdo->DeviceExtension || IsChildDevice(fdo)) return v;
    PAUDIO_CORE core = ((PFDO_EXTENSION)fdo->DeviceExtension)->Core;
    if (!core || !core->Usb) return v;
    CUsbCommon* usb = core->Usb;
    v.present = true;
    for (int s = 0; s < 4; s++)
        for (int d = 0; d < 2; d++) {
            v.masks[s][d] = usb->ChannelMasks[s][d];
            for (int c = 0; c < 6; c++) v.attached[s][d][c] = usb->ClientBuffers[s][d][c][0].Buffer != nullptr;
        }
    for (int d = 0; d < 2; d++)
        for (int p = 0; p < 4; p++)
            for (int pin = 0; pin < 5; pin++) v.callback[d][p][pin] = core->CallbackTable[d][p][pin].Active == 1;
    v.bufferSize = core->StatusBlock ? core->StatusBlock->BufferSize : 0;
    for (int s = 0; s < 8; s++)
        v.strips[s] = {(int32_t)usb->Settings.Strips[s].Mute, (int32_t)usb->Settings.Strips[s].LevelLeft,
                       (int32_t)usb->Settings.Strips[s].LevelRight};
    return v;
}

} // namespace j62test
