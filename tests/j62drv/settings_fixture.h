// The settings blob on a started J62: records applied, loaded and edited through the engine
// object on a machine thread, the Feature Unit requests the device then saw, its Feature Unit
// state, and the "Mixer" value of the driver key.
#pragma once

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "driver_probe.h"

namespace settingstest {

// One Feature Unit SET_CUR as the device saw it: unit, control (1 mute, 2 volume), channel
// and the value (the mute byte, or the volume in 1/256 dB).
struct Fu {
    uint8_t unit = 0, control = 0, channel = 0;
    int32_t value = 0;
    bool operator==(const Fu& o) const
    {
        return unit == o.unit && control == o.control && channel == o.channel && value == o.value;
    }
};

inline void PrintTo(const Fu& f, std::ostream* os)
{
    *os << "FU" << int(f.unit) << (f.control == 1 ? " mute" : " volume") << " ch" << int(f.channel) << " = "
        << f.value;
}

// What each strip step means to the device, as the tests expect it.
inline Fu OutVol(uint8_t channel, int step) { return {2, 2, channel, -384 * step}; }
inline Fu OutMute(uint8_t channel, int value) { return {2, 1, channel, value}; }
inline Fu InGain(uint8_t channel, int step) { return {5, 2, channel, 384 * step}; }
inline Fu MonVol(uint8_t channel, int step) { return {8, 2, channel, 3072 - 384 * step}; }
inline Fu MonMute(uint8_t channel, int value) { return {8, 1, channel, value}; }

inline bool IsFeatureRequest(const hwmodel::ControlRecord& r)
{
    uint8_t unit = uint8_t(r.setup.wIndex >> 8);
    return r.setup.bmRequestType == 0x21 && r.setup.bRequest == 0x01 && (r.setup.wIndex & 0xFF) == 0 &&
           (unit == 2 || unit == 5 || unit == 8);
}

inline Fu Decode(const hwmodel::ControlRecord& r)
{
    Fu f;
    f.unit = uint8_t(r.setup.wIndex >> 8);
    f.control = uint8_t(r.setup.wValue >> 8);
    f.channel = uint8_t(r.setup.wValue & 0xFF);
    if (r.data.size() == 1) {
        f.value = r.data[0];
    } else if (r.data.size() == 2) {
        f.value = int16_t(uint16_t(r.data[0] | (r.data[1] << 8)));
    }
    return f;
}

// Names a case of a parameterised test after its `name`.
struct CaseName {
    template <class T>
    std::string operator()(const testing::TestParamInfo<T>& info) const
    {
        return info.param.name;
    }
};

// A change of a settings record, for tables of cases.
using Change = void (*)(CTL_MIXER_SETTINGS&);

inline CTL_MIXER_SETTINGS Defaults()
{
    CTL_MIXER_SETTINGS d;
    CUsbCommon::DefaultMixer(&d);
    return d;
}

class SettingsTest : public drvtest::DriverTest {
protected:
    // The Feature Unit requests the device saw since the last ClearRequests, in order; each
    // must be a well-formed SET_CUR that the device carried out.
    std::vector<Fu> FeatureRequests()
    {
        std::vector<Fu> out;
        for (const hwmodel::ControlRecord& r : j62().Requests()) {
            if (!IsFeatureRequest(r)) continue;
            EXPECT_EQ(r.setup.wLength, r.data.size());
            EXPECT_EQ(uint8_t(r.setup.wValue >> 8) == 1 ? 1u : 2u, r.data.size());
            out.push_back(Decode(r));
        }
        return out;
    }

    CTL_MIXER_SETTINGS Current()
    {
        CTL_MIXER_SETTINGS c;
        memcpy(&c, Usb()->GetMixer(), sizeof(c));
        return c;
    }

    NTSTATUS Apply(CTL_MIXER_SETTINGS* record)
    {
        NTSTATUS status = STATUS_PENDING;
        winsim::RunOnMachineThread([&] { status = Usb()->SetMixer(record); });
        return status;
    }
    // Applies a copy of the record (the caller keeps its own).
    void ApplyCopy(CTL_MIXER_SETTINGS record) { Apply(&record); }

    // The "Mixer" value of the driver key; false when absent.
    bool Stored(CTL_MIXER_SETTINGS* out, ULONG* type = nullptr)
    {
        winsim::registry::Value value;
        if (!machine().ReadDriverValue(L"Mixer", &value)) return false;
        EXPECT_EQ(sizeof(CTL_MIXER_SETTINGS), value.Data.size());
        if (value.Data.size() != sizeof(CTL_MIXER_SETTINGS)) return false;
        memcpy(out, value.Data.data(), sizeof(*out));
        if (type) *type = value.Type;
        return true;
    }
    void Store(const void* data, size_t bytes)
    {
        winsim::registry::SetValue(machine().J62DriverKey(), L"Mixer", REG_DWORD, data, bytes);
    }
    void DeleteStored() { winsim::registry::DeleteValue(machine().J62DriverKey(), L"Mixer"); }

    // Stops the device, stores the value (nullptr: removes it) and starts the device again.
    void RestartWith(const void* data, size_t bytes)
    {
        ASSERT_EQ(STATUS_SUCCESS, machine().StopDevice());
        if (data) {
            Store(data, bytes);
        } else {
            DeleteStored();
        }
        j62().ClearRequests();
        ASSERT_EQ(STATUS_SUCCESS, machine().StartDevice());
        ASSERT_NE(nullptr, Usb());
    }

    // The device's value of a Feature Unit control.
    int32_t Device(uint8_t unit, uint8_t control, uint8_t channel)
    {
        auto state = j62().FeatureControl(unit, control, channel);
        EXPECT_TRUE(state.has_value()) << "FU" << int(unit) << " control " << int(control) << " ch" << int(channel);
        return state ? state->value : INT32_MIN;
    }
};

inline bool SameStrips(const CTL_MIXER_SETTINGS& a, const CTL_MIXER_SETTINGS& b)
{
    return memcmp(a.Strips, b.Strips, sizeof(a.Strips)) == 0;
}

} // namespace settingstest
