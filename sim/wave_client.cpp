/*
 * Plays or records 16-bit PCM through a port-class filter pin, and reads and writes WAV files.
 * Open creates the pin, hands it a ring of buffers and leaves it paused; Run starts the stream.
 * From then on Pump must be called repeatedly, as it collects finished buffers and queues them
 * again, and without it the pin runs dry. Queue takes playback samples from the source list, while
 * Pump appends captured ones to the recording. Close releases the pin and then the filter.
 */
#include "wave_client.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace j62sim {
namespace {

// The wave format must follow the KSDATAFORMAT header directly: CreatePin gets a pointer to the
// header alone, and FormatSize tells how far the data extends.
struct PcmFormat {
    KSDATAFORMAT DataFormat;
    WAVEFORMATEXTENSIBLE Wave;
};

PcmFormat MakeFormat(const WaveFormat& f)
{
    PcmFormat p;
    memset(&p, 0, sizeof(p));
    p.DataFormat.FormatSize = sizeof(p);
    p.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    p.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    p.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    p.Wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    p.Wave.Format.nChannels = (WORD)f.Channels;
    p.Wave.Format.nSamplesPerSec = f.Rate;
    p.Wave.Format.wBitsPerSample = (WORD)f.Bits;
    // Bytes per frame, from which the byte rate follows: 2 channels of 16 bits give 4, and at
    // 48000 Hz 192000 bytes per second.
    p.Wave.Format.nBlockAlign = (WORD)(f.Channels * f.Bits / 8);
    p.Wave.Format.nAvgBytesPerSec = p.Wave.Format.nBlockAlign * f.Rate;
    // The number of bytes WAVEFORMATEXTENSIBLE adds after its WAVEFORMATEX part.
    p.Wave.Format.cbSize = 22;
    p.Wave.Samples.wValidBitsPerSample = (WORD)f.Bits;
    // Front pair for two channels, front and back pairs for four, and the six 5.1 speakers for any
    // other count.
    p.Wave.dwChannelMask = f.Channels == 2 ? 0x3 : f.Channels == 4 ? 0x33 : 0x3F;
    p.Wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    p.DataFormat.SampleSize = p.Wave.Format.nBlockAlign;
    return p;
}

} // namespace

// Asks pin 0 to intersect its formats with a range that fixes stereo and 16 bits but leaves the
// rate open from 44100 to 48000. The rate in the format it settles on is the answer; 0 means the
// request failed.
uint32_t DeviceRate(winsim::portcls::Filter* filter)
{
    struct {
        KSP_PIN Pin;
        KSMULTIPLE_ITEM List;
        KSDATARANGE_AUDIO Range;
    } request;
    memset(&request, 0, sizeof(request));
    request.Pin.Property.Set = KSPROPSETID_Pin;
    request.Pin.Property.Id = KSPROPERTY_PIN_DATAINTERSECTION;
    request.Pin.Property.Flags = KSPROPERTY_TYPE_GET;
    request.Pin.PinId = 0;
    // The list size counts its own header as well as the single range behind it.
    request.List.Size = sizeof(request.List) + sizeof(request.Range);
    request.List.Count = 1;
    request.Range.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
    request.Range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    request.Range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    request.Range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    request.Range.MaximumChannels = 2;
    request.Range.MinimumBitsPerSample = 16;
    request.Range.MaximumBitsPerSample = 16;
    request.Range.MinimumSampleFrequency = 44100;
    request.Range.MaximumSampleFrequency = 48000;
    PcmFormat result;
    ULONG returned = 0;
    if (!NT_SUCCESS(winsim::portcls::KsProperty(filter, &request, sizeof(request), &result, sizeof(result), &returned)))
        return 0;
    return result.Wave.Format.nSamplesPerSec;
}

WaveClient::~WaveClient() { Close(); }

// Closes any earlier stream first. If the pin cannot be created, the filter stays open until
// Close, the next Open or the destructor.
NTSTATUS WaveClient::Open(const std::wstring& filter, bool capture, WaveFormat format, uint32_t bufferFrames,
                          uint32_t bufferCount)
{
    Close();
    filter_ = winsim::portcls::OpenFilter(filter);
    if (!filter_) return STATUS_OBJECT_NAME_NOT_FOUND;
    // A rate of 0 means the device's own rate, and must be resolved before the format is built
    // from it.
    if (format.Rate == 0) format.Rate = DeviceRate(filter_);
    format_ = format;
    capture_ = capture;
    PcmFormat ks = MakeFormat(format);
    NTSTATUS status;
    pin_ = winsim::portcls::CreatePin(filter_, capture ? 2 : 0, &ks.DataFormat, &status);
    if (!pin_) return status;
    // Sized in bytes: 480 stereo frames of 16 bits take 1920. The pin works on these addresses and
    // Pump looks buffers up by them, so the vectors must not be resized while the pin is open.
    buffers_.assign(bufferCount, std::vector<uint8_t>((size_t)bufferFrames * format.Channels * format.Bits / 8));
    for (auto& b : buffers_) Queue(b);
    status = winsim::portcls::SetPinState(pin_, KSSTATE_PAUSE);
    return status;
}

// Replaces the source and starts again at its first sample. Open already fills its buffers, so a
// source set afterwards is heard only behind them: with 4 buffers of 480 frames, after 1920
// frames.
void WaveClient::SetSource(std::vector<int16_t> interleaved)
{
    source_ = std::move(interleaved);
    sourceAt_ = 0;
}

void WaveClient::Queue(std::vector<uint8_t>& buffer)
{
    if (!capture_) {
        size_t samples = buffer.size() / 2;
        int16_t* out = (int16_t*)buffer.data();
        // Once the source is used up the rest is silence, so playback keeps running; framesQueued_
        // counts these frames too.
        for (size_t i = 0; i < samples; i++) out[i] = sourceAt_ < source_.size() ? source_[sourceAt_++] : 0;
    }
    winsim::portcls::SubmitBuffer(pin_, buffer.data(), (ULONG)buffer.size());
    framesQueued_ += buffer.size() / (format_.Channels * format_.Bits / 8);
}

NTSTATUS WaveClient::Run() { return pin_ ? winsim::portcls::SetPinState(pin_, KSSTATE_RUN) : STATUS_INVALID_DEVICE_STATE; }
NTSTATUS WaveClient::Pause() { return pin_ ? winsim::portcls::SetPinState(pin_, KSSTATE_PAUSE) : STATUS_INVALID_DEVICE_STATE; }

void WaveClient::Pump()
{
    if (!pin_) return;
    for (auto& done : winsim::portcls::TakeCompleted(pin_)) {
        // Cancelled buffers are neither counted nor queued again.
        if (done.Cancelled) continue;
        framesDone_ += done.Size / (format_.Channels * format_.Bits / 8);
        if (capture_) {
            const int16_t* in = (const int16_t*)done.Data;
            // Copied out before the buffer is queued again below, since the device may then
            // overwrite it.
            recorded_.insert(recorded_.end(), in, in + done.Size / 2);
        }
        for (auto& b : buffers_)
            if (b.data() == done.Data) Queue(b);
    }
}

// The pin was created on the filter, so it goes first. The pointers are cleared, which lets the
// destructor or Open call this again without effect.
void WaveClient::Close()
{
    if (pin_) winsim::portcls::ClosePin(pin_);
    pin_ = nullptr;
    if (filter_) winsim::portcls::CloseFilter(filter_);
    filter_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// WAV files

namespace {
void Put32(std::ofstream& f, uint32_t v) { f.write((const char*)&v, 4); }
void Put16(std::ofstream& f, uint16_t v) { f.write((const char*)&v, 2); }
} // namespace

// Writes a 44-byte header and the samples, as 16 bits whatever format.Bits says. False when the
// file cannot be opened or a write fails.
bool WriteWav(const std::string& path, const WaveFormat& format, const std::vector<int16_t>& samples)
{
    std::ofstream f(path, std::ios::binary);
    if (!f) return false;
    uint32_t data = (uint32_t)(samples.size() * 2);
    f.write("RIFF", 4);
    // The RIFF size leaves out its own 8 bytes: 1000 samples are 2000 bytes of data, giving 2036.
    Put32(f, 36 + data);
    f.write("WAVEfmt ", 8);
    Put32(f, 16);
    Put16(f, 1);
    Put16(f, (uint16_t)format.Channels);
    Put32(f, format.Rate);
    Put32(f, format.Rate * format.Channels * 2);
    Put16(f, (uint16_t)(format.Channels * 2));
    Put16(f, 16);
    f.write("data", 4);
    Put32(f, data);
    f.write((const char*)samples.data(), data);
    return (bool)f;
}

// Walks the chunks until the data chunk, skipping unknown ones. A file that ends before it gives
// false, though format may already be filled in.
bool ReadWav(const std::string& path, WaveFormat* format, std::vector<int16_t>* samples)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    char riff[12];
    if (!f.read(riff, 12) || memcmp(riff, "RIFF", 4) != 0 || memcmp(riff + 8, "WAVE", 4) != 0) return false;
    bool haveFormat = false;
    for (;;) {
        char id[4];
        uint32_t size;
        if (!f.read(id, 4) || !f.read((char*)&size, 4)) return false;
        if (memcmp(id, "fmt ", 4) == 0) {
            std::vector<uint8_t> fmt(size);
            // The bit depth read below ends at byte 16, so a shorter chunk cannot be used.
            if (size < 16 || !f.read((char*)fmt.data(), size)) return false;
            uint16_t tag, channels, bits;
            uint32_t rate;
            memcpy(&tag, &fmt[0], 2);
            memcpy(&channels, &fmt[2], 2);
            memcpy(&rate, &fmt[4], 4);
            memcpy(&bits, &fmt[14], 2);
            // Accepts plain PCM and the extensible tag, with 16-bit samples only.
            if ((tag != 1 && tag != 0xFFFE) || bits != 16 || channels == 0) return false;
            format->Channels = channels;
            format->Rate = rate;
            format->Bits = 16;
            haveFormat = true;
        } else if (memcmp(id, "data", 4) == 0) {
            if (!haveFormat) return false;
            // An odd last byte is dropped, as it is no whole sample.
            samples->resize(size / 2);
            f.read((char*)samples->data(), (std::streamsize)(samples->size() * 2));
            return true;
        } else {
            // Chunks are padded to an even length: one of 5 bytes takes 6 in the file.
            f.seekg(size + (size & 1), std::ios::cur);
        }
    }
}

} // namespace j62sim
