// The port side of a WavePci pin: the client's queued stream buffers handed to the miniport's
// stream as mappings of a chosen shape (GetMapping, ReleaseMapping), a buffer coming back once
// every byte of it was mapped and released, revocation of outstanding mappings when buffers are
// cancelled or the pin stops, and the service sink that runs the stream's Service.
#include "portcls_internal.h"

#include <chrono>
#include <thread>

#include "kernel/winsim_kernel.h"
#include "ks_pin.h"

namespace winsim::portcls::detail {

class PortStream : public IPortWavePciStream, public IServiceSink, public RefCounted {
public:
    explicit PortStream(Pin* pin) : pin_(pin) { KeInitializeDpc(&mappingDpc_, MappingDpc, this); }

    NTSTATUS STDMETHODCALLTYPE QueryInterface(REFIID iid, PVOID* out) override
    {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IPortWavePciStream)) {
            *out = (IPortWavePciStream*)this;
        } else if (IsEqualGUID(iid, IID_IServiceSink)) {
            *out = (IServiceSink*)this;
        } else {
            *out = nullptr;
            return STATUS_INVALID_PARAMETER;
        }
        AddRefObject();
        return STATUS_SUCCESS;
    }
    WINSIM_PC_UNKNOWN

    NTSTATUS STDMETHODCALLTYPE GetMapping(PVOID tag, PPHYSICAL_ADDRESS physical, PVOID* virtualAddress, PULONG bytes,
                                          PULONG flags) override
    {
        // A service on another CPU that is slow to get its mappings while the client walks the
        // pin's states: the client's steps run meanwhile, as far as the stream lets them.
        if (CurrentServiceMode() == ServiceMode::Concurrent && pin_->Stepping &&
            std::this_thread::get_id() != pin_->Stepper)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard<std::mutex> lock(mutex_);
        for (Packet& p : packets_) {
            if (p.mapped >= p.size) continue;
            ULONG rest = p.size - p.mapped;
            ULONG n = Cut((uintptr_t)p.data + p.mapped, rest);
            *virtualAddress = (PUCHAR)p.data + p.mapped;
            physical->QuadPart = (LONGLONG)(uintptr_t)*virtualAddress;
            *bytes = n;
            if (flags) *flags = 0;
            p.mapped += n;
            outstanding_.push_back({tag, p.sequence, n});
            handedOut_++;
            return STATUS_SUCCESS;
        }
        starved_ = true;
        *bytes = 0;
        *virtualAddress = nullptr;
        return STATUS_UNSUCCESSFUL;
    }

    NTSTATUS STDMETHODCALLTYPE ReleaseMapping(PVOID tag) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = outstanding_.begin(); it != outstanding_.end(); ++it) {
            if (it->tag != tag) continue;
            for (Packet& p : packets_)
                if (p.sequence == it->packet) p.released += it->bytes;
            outstanding_.erase(it);
            released_++;
            CompleteFinishedLocked();
            return STATUS_SUCCESS;
        }
        VerifierFail("mapping released that is not outstanding", "IPortWavePciStream::ReleaseMapping",
                     "tag %p names no mapping the stream holds", tag);
    }

    NTSTATUS STDMETHODCALLTYPE TerminatePacket() override { return STATUS_SUCCESS; }

    // IServiceSink: the group's DPC asks for service.
    void STDMETHODCALLTYPE RequestService() override
    {
        if (pin_->Stream) pin_->Stream->Service();
    }

    uint64_t Submit(void* data, ULONG size)
    {
        bool wake;
        uint64_t sequence;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sequence = ++nextSequence_;
            packets_.push_back({sequence, data, size, 0, 0});
            wake = starved_;
            starved_ = false;
        }
        // The stream asked for a mapping and found none: it may finish its period now. On
        // several CPUs the notice comes at DISPATCH_LEVEL, beside the client's own calls.
        if (wake && CurrentServiceMode() == ServiceMode::Concurrent) {
            KeInsertQueueDpc(&mappingDpc_, nullptr, nullptr);
        } else if (wake && pin_->State == KSSTATE_RUN && pin_->Stream) {
            pin_->Stream->MappingAvailable();
        }
        return sequence;
    }

    // No mapping notice reaches the stream after this returns (PASSIVE_LEVEL).
    void StopNotices()
    {
        KeRemoveQueueDpc(&mappingDpc_);
        KeFlushQueuedDpcs();
    }

    // Revokes the outstanding mappings (at DISPATCH_LEVEL) and hands every buffer back cancelled.
    void CancelAll()
    {
        PVOID first = nullptr, last = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!outstanding_.empty()) {
                first = outstanding_.front().tag;
                last = outstanding_.back().tag;
            }
        }
        if (first && pin_->Stream) {
            KIRQL old = KfRaiseIrql(DISPATCH_LEVEL);
            ULONG revoked = 0;
            pin_->Stream->RevokeMappings(first, last, &revoked);
            KeLowerIrql(old);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        outstanding_.clear();
        for (Packet& p : packets_) completed_.push_back({p.sequence, p.data, p.size, true});
        packets_.clear();
        starved_ = false;
    }

    std::vector<CompletedBuffer> TakeCompleted()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<CompletedBuffer> out;
        out.swap(completed_);
        return out;
    }
    size_t Queued()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return packets_.size();
    }
    uint64_t HandedOut()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return handedOut_;
    }
    uint64_t Released()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return released_;
    }

private:
    static VOID NTAPI MappingDpc(PKDPC, PVOID context, PVOID, PVOID)
    {
        PortStream* self = (PortStream*)context;
        if (self->pin_->State == KSSTATE_RUN && self->pin_->Stream) self->pin_->Stream->MappingAvailable();
    }

    struct Packet {
        uint64_t sequence;
        void* data;
        ULONG size;
        ULONG mapped;
        ULONG released;
    };
    struct Mapping {
        PVOID tag;
        uint64_t packet;
        ULONG bytes;
    };

    ULONG Cut(uintptr_t address, ULONG rest)
    {
        switch (CurrentMappingShape()) {
        case MappingShape::Pages: {
            ULONG toPage = (ULONG)(4096 - (address & 4095));
            return rest < toPage ? rest : toPage;
        }
        case MappingShape::Odd: {
            static const ULONG sizes[] = {601, 423, 1, 3, 1000, 7, 2, 5, 4095};
            ULONG n = sizes[oddIndex_++ % (sizeof(sizes) / sizeof(sizes[0]))];
            return rest < n ? rest : n;
        }
        case MappingShape::Whole:
        default:
            return rest;
        }
    }

    void CompleteFinishedLocked()
    {
        while (!packets_.empty() && packets_.front().released >= packets_.front().size) {
            Packet& p = packets_.front();
            completed_.push_back({p.sequence, p.data, p.size, false});
            packets_.pop_front();
        }
    }

    Pin* pin_;
    KDPC mappingDpc_;
    std::mutex mutex_;
    std::deque<Packet> packets_;
    std::deque<Mapping> outstanding_;
    std::vector<CompletedBuffer> completed_;
    bool starved_ = false;
    uint64_t nextSequence_ = 0;
    uint64_t handedOut_ = 0;
    uint64_t released_ = 0;
    size_t oddIndex_ = 0;
};

PortStream* NewPortStream(Pin* pin) { return new PortStream(pin); }
void DeletePortStream(PortStream* stream) { stream->ReleaseObject(); }
PPORTWAVEPCISTREAM PortStreamInterface(PortStream* stream) { return stream; }
PSERVICESINK PortStreamSink(PortStream* stream) { return stream; }
uint64_t PortStreamSubmit(PortStream* s, void* data, ULONG size) { return s->Submit(data, size); }
void PortStreamCancel(PortStream* s) { s->CancelAll(); }
void PortStreamStopNotices(PortStream* s) { s->StopNotices(); }
std::vector<CompletedBuffer> PortStreamCompleted(PortStream* s) { return s->TakeCompleted(); }
size_t PortStreamQueued(PortStream* s) { return s->Queued(); }
uint64_t PortStreamHandedOut(PortStream* s) { return s->HandedOut(); }
uint64_t PortStreamReleased(PortStream* s) { return s->Released(); }

} // namespace winsim::portcls::detail
