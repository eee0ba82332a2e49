// Fixtures of the adapter driver's stories: a machine with the whole kernel package installed
// (J62DRV and J62WDM) and the J62 plugged in, a user process for the Windows audio client, and
// helpers for kernel-streaming requests and data formats.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "machine.h"
#include "machine_fixture.h"
#include "portcls/portcls_machine.h"
#include "user_process.h"

namespace j62test {

class WdmTest : public testing::Test {
protected:
    void SetUp() override
    {
        winsim::portcls::SetFaults({});
        winsim::portcls::SetMappingShape(winsim::portcls::MappingShape::Whole);
        winsim::portcls::ClearHistory();
        winsim::SetWdmVersion(10, 0);
        machine_ = std::make_unique<j62sim::Machine>();
        machine_->InstallPackage();
        machine_->InstallAudioAdapter();
        winsim::portcls::SetServiceMode(ServiceMode());
        if (PlugAtStart()) machine_->PlugJ62(Config());
        client_ = j62sim::StartProcess("audioclient");
    }
    void TearDown() override
    {
        if (client_ && !client_.Exited()) client_.Exit();
        machine_.reset();
        winsim::portcls::SetFaults({});
        winsim::portcls::SetMappingShape(winsim::portcls::MappingShape::Whole);
        winsim::portcls::SetServiceMode(winsim::portcls::ServiceMode::Clocked);
        winsim::SetWdmVersion(6, 0x30);
    }
    // The suites run twice: as registered, and with J62_PORTCLS_SERVICE=concurrent, where
    // service DPCs run beside the client's calls and MappingAvailable comes at DISPATCH_LEVEL.
    static winsim::portcls::ServiceMode ServiceModeOfRun()
    {
        const char* mode = getenv("J62_PORTCLS_SERVICE");
        return mode && strcmp(mode, "concurrent") == 0 ? winsim::portcls::ServiceMode::Concurrent
                                                       : winsim::portcls::ServiceMode::Clocked;
    }
    virtual bool PlugAtStart() const { return true; }
    virtual winsim::portcls::ServiceMode ServiceMode() const { return ServiceModeOfRun(); }
    virtual hwmodel::J62Config Config() const { return {}; }

    j62sim::Machine& machine() { return *machine_; }
    hwmodel::J62Model& j62() { return *machine_->J62(); }
    const j62sim::UserProcess& client() const { return client_; }
    // Runs fn on a thread of the client process (kernel streaming at PASSIVE_LEVEL).
    void AsClient(const std::function<void()>& fn) const { client_.Run(fn); }

    std::vector<std::wstring> SubdeviceNames() const
    {
        std::vector<std::wstring> names;
        for (auto& s : winsim::portcls::Subdevices()) names.push_back(s.Name);
        return names;
    }

private:
    std::unique_ptr<j62sim::Machine> machine_;
    j62sim::UserProcess client_;
};

// A PCM format as a client opens a pin with: KSDATAFORMAT + WAVEFORMATEXTENSIBLE (or a plain
// WAVEFORMATEX when extensible is false).
struct PcmFormat {
    KSDATAFORMAT DataFormat;
    WAVEFORMATEXTENSIBLE Wave;
};

inline PcmFormat MakePcmFormat(ULONG channels, ULONG rate, ULONG bits = 16, bool extensible = true)
{
    PcmFormat f;
    memset(&f, 0, sizeof(f));
    f.DataFormat.FormatSize = extensible ? sizeof(PcmFormat) : sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
    f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    f.Wave.Format.wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
    f.Wave.Format.nChannels = (WORD)channels;
    f.Wave.Format.nSamplesPerSec = rate;
    f.Wave.Format.wBitsPerSample = (WORD)bits;
    f.Wave.Format.nBlockAlign = (WORD)(channels * bits / 8);
    f.Wave.Format.nAvgBytesPerSec = f.Wave.Format.nBlockAlign * rate;
    f.Wave.Format.cbSize = extensible ? 22 : 0;
    f.Wave.Samples.wValidBitsPerSample = (WORD)bits;
    f.Wave.dwChannelMask = channels == 2 ? 0x3 : channels == 4 ? 0x33 : 0x3F;
    f.Wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    f.DataFormat.SampleSize = f.Wave.Format.nBlockAlign;
    return f;
}

} // namespace j62test
