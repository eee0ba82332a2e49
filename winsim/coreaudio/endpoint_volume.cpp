// IAudioEndpointVolume of winsim's Core Audio: channel levels in dB (and as scalars, linear in dB
// over the range), mute, range and steps. On an endpoint whose path has a volume node the levels
// go to the topology filter's KSPROPERTY_AUDIO_VOLUMELEVEL, and its mute to a mute node with
// GET and SET; otherwise the audio service keeps them (software volume -96 to 0 dB).
// A level outside the range is refused with E_INVALIDARG, as Windows does.
//
// Every change, by any client or by the user in the sound settings, is notified to every
// callback registered on the endpoint through IAudioEndpointVolumeCallback::OnNotify, on a
// notification thread of the callback's process, never inside the setter's call. As on Windows,
// a registration holds a reference to its callback and one to its volume object until it is
// withdrawn (so releasing the volume object does not end it); a process that ends with a
// registration it never withdrew is a verifier report.
#include "coreaudio/coreaudio_com.h"

#include <cmath>
#include <deque>
#include <map>

namespace winsim::coreaudio::detail {
namespace {

// Declared ahead because Registration stores a pointer to it. The pointer serves as an identity in
// UnregisterControlChangeNotify and is not followed there.
class EndpointVolume;

// One callback on one endpoint. Callback and Owner are raw pointers whose references
// RegisterControlChangeNotify takes by hand, so whoever erases an entry must also release both.
// Nothing is checked for duplicates: registering a callback twice makes two entries, two
// notifications per change, and needs two withdrawals.
struct Registration {
    EndpointPtr Endpoint;
    IAudioEndpointVolumeCallback* Callback = nullptr;
    user::Process* Process = nullptr;
    EndpointVolume* Owner = nullptr;
};

// A queued notification with its own reference to the callback, separate from the registration's.
// A callback withdrawn while an item waits therefore stays alive until DeliverLoop has called it,
// which means OnNotify can still arrive after the withdrawal returned.
struct Delivery {
    IAudioEndpointVolumeCallback* Callback = nullptr;
    std::vector<uint8_t> Data;
};

// Running is true from the moment a notification thread is decided on until that thread finds
// Items empty. Both fields change under Notifications::Mutex, which keeps a process to one
// delivery thread and its items in order.
struct ProcessQueue {
    std::deque<Delivery> Items;
    bool Running = false;
};

// The mutex guards both containers. It is not recursive, so no client code (OnNotify, or Release
// of a callback) may run while it is held: such code may well call back into a setter or a
// withdrawal.
struct Notifications {
    std::mutex Mutex;
    std::vector<Registration> Registrations;
    std::map<user::Process*, ProcessQueue> Queues;
};

// Created on first use and never deleted, so notification threads and exit hooks can still reach
// it while static objects are being destroyed.
Notifications& N()
{
    static auto* n = new Notifications;
    return *n;
}

// A process ends with a callback still registered: the client never withdrew it.
void CheckRegistrationsAtExit(user::Process* process)
{
    // Counts under the lock and reports after it. The comparison adds 1 for a registration of this
    // process and 0 for others.
    size_t left = 0;
    {
        std::lock_guard<std::mutex> lock(N().Mutex);
        for (const Registration& r : N().Registrations) left += r.Process == process;
    }
    if (left)
        winsim::VerifierFail("endpoint-volume callback never withdrawn", "IAudioEndpointVolume::UnregisterControlChangeNotify",
                             "process %s ends with %zu callback registration(s) it never withdrew",
                             user::ProcessName(process).c_str(), left);
}

// The global's constructor adds the hook during static initialization, so no client call is needed
// to arm the check.
struct ExitHookInstaller {
    ExitHookInstaller() { user::AddProcessExitHook(CheckRegistrationsAtExit); }
} g_exitHook;

// NotifyVolumeChange calls this with Notifications::Mutex held, so the lock order is that mutex
// first, then process->mutex. Code that holds a process's mutex must not go on to take the
// notification mutex.
bool ProcessEnding(user::Process* process)
{
    std::lock_guard<std::mutex> lock(process->mutex);
    return process->exiting || process->exited;
}

// Body of a process's notification thread: takes one item at a time from the queue, delivers it
// without the lock, and ends when the queue is empty. NotifyVolumeChange starts a new thread for
// the next change.
void DeliverLoop(user::Process* process)
{
    for (;;) {
        Delivery d;
        {
            std::lock_guard<std::mutex> lock(N().Mutex);
            ProcessQueue& q = N().Queues[process];
            if (q.Items.empty()) {
                // The empty test and this reset happen under one lock. A change queued just before
                // is seen here, and one queued just after finds Running false and starts a new
                // thread, so no item is left waiting.
                q.Running = false;
                return;
            }
            d = std::move(q.Items.front());
            q.Items.pop_front();
        }
        // Called with the mutex released, so the callback may itself set levels or withdraw its
        // registration without deadlock. The data belongs to this item and is valid until the loop
        // turns.
        d.Callback->OnNotify((PAUDIO_VOLUME_NOTIFICATION_DATA)d.Data.data());
        d.Callback->Release();
    }
}

// Despite the name, a present endpoint answers S_OK. Callers test the result with FAILED and
// return it as it is.
HRESULT Invalid(const EndpointPtr& ep) { return IsPresent(*ep) ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED; }

// The channel is checked before either path, which also keeps the SoftLevel index in bounds. The
// store's lock is taken here for the software level alone, and the node path goes straight to the
// filter.
HRESULT GetLevel(const EndpointPtr& ep, UINT channel, float* db)
{
    if (channel >= kChannels) return E_INVALIDARG;
    if (ep->VolumeNode != kNoNode) return (HRESULT)HardwareGetLevel(*ep, channel, db);
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    *db = ep->SoftLevel[channel];
    return S_OK;
}

HRESULT GetMuteState(const EndpointPtr& ep, bool* mute)
{
    if (ep->MuteNode != kNoNode) return (HRESULT)HardwareGetMute(*ep, mute);
    std::lock_guard<std::recursive_mutex> lock(StoreLock());
    *mute = ep->SoftMute;
    return S_OK;
}

// Maps dB linearly to 0..1: with the range -96 to 0, -24 dB gives 72 / 96 = 0.75. The clamp keeps
// the answer in 0..1 even when a node reports a level outside the range.
float Scalar(const EndpointPtr& ep, float db)
{
    float s = (db - ep->MinDb) / (ep->MaxDb - ep->MinDb);
    return s < 0 ? 0.0f : s > 1 ? 1.0f : s;
}

// The master level is that of the loudest channel: -10 and -20 dB give -10. A channel that cannot
// be read is passed over, and if none can be, the answer is MinDb.
float MasterOf(const EndpointPtr& ep)
{
    float master = ep->MinDb;
    for (UINT c = 0; c < kChannels; c++) {
        float db = ep->MinDb;
        if (SUCCEEDED(GetLevel(ep, c, &db)) && db > master) master = db;
    }
    return master;
}

class EndpointVolume final : public IAudioEndpointVolume, public ComObject {
public:
    explicit EndpointVolume(EndpointPtr ep) : ComObject("IAudioEndpointVolume"), ep_(std::move(ep)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IAudioEndpointVolume)) {
            *out = static_cast<IAudioEndpointVolume*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    WINSIM_COREAUDIO_UNKNOWN

    HRESULT STDMETHODCALLTYPE RegisterControlChangeNotify(IAudioEndpointVolumeCallback* callback) override
    {
        user::UserCall call("IAudioEndpointVolume::RegisterControlChangeNotify");
        if (!callback) return E_POINTER;
        if (HRESULT hr = Invalid(ep_); FAILED(hr)) return hr;
        // Both references are taken before the entry is published. Once it is in the list, another
        // thread may queue a notification to the callback or withdraw it.
        callback->AddRef();
        AddRef(); // the registration's reference to this object
        std::lock_guard<std::mutex> lock(N().Mutex);
        N().Registrations.push_back({ep_, callback, call.process(), this});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* callback) override
    {
        user::UserCall call("IAudioEndpointVolume::UnregisterControlChangeNotify");
        if (!callback) return E_POINTER;
        IAudioEndpointVolumeCallback* released = nullptr;
        {
            std::lock_guard<std::mutex> lock(N().Mutex);
            auto& regs = N().Registrations;
            for (auto it = regs.begin(); it != regs.end(); ++it)
                if (it->Owner == this && it->Callback == callback) {
                    released = callback;
                    regs.erase(it);
                    break;
                }
        }
        if (!released) return E_INVALIDARG; // not registered here
        // Released after the lock's scope has closed, since the last Release runs the client's
        // code, which may come back into this API.
        released->Release();
        Release(); // the registration's reference: this may be the object's last
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetChannelCount(UINT* count) override
    {
        if (!count) return E_POINTER;
        if (HRESULT hr = Invalid(ep_); FAILED(hr)) return hr;
        *count = kChannels;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMasterVolumeLevel(float db, LPCGUID context) override
    {
        user::UserCall call("IAudioEndpointVolume::SetMasterVolumeLevel");
        if (HRESULT hr = Invalid(ep_); FAILED(hr)) return hr;
        // Written as a negated in-range test so that NaN, for which both comparisons are false, is
        // refused as well.
        if (!(db >= ep_->MinDb && db <= ep_->MaxDb)) return E_INVALIDARG;
        // SetLevel is told not to notify, so a master change gives one notification and not one
        // per channel. Each channel gets the same level. If one fails, the call returns at once:
        // channels set before it keep the new level and no notification is sent.
        for (UINT c = 0; c < kChannels; c++)
            if (HRESULT hr = SetLevel(ep_, c, db, context, false); FAILED(hr)) return hr;
        NotifyVolumeChange(ep_, context);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMasterVolumeLevelScalar(float level, LPCGUID context) override
    {
        if (!(level >= 0.0f && level <= 1.0f)) return E_INVALIDARG;
        // Turns the scalar into dB, the inverse of Scalar: 0.5 on -96 to 0 gives -96 + 0.5 * 96 =
        // -48 dB. The presence check and the notification come from SetMasterVolumeLevel.
        return SetMasterVolumeLevel(ep_->MinDb + level * (ep_->MaxDb - ep_->MinDb), context);
    }
    HRESULT STDMETHODCALLTYPE GetMasterVolumeLevel(float* db) override
    {
        user::UserCall call("IAudioEndpointVolume::GetMasterVolumeLevel");
        if (!db) return E_POINTER;
        if (HRESULT hr = Invalid(ep_); FAILED(hr)) return hr;
        *db = MasterOf(ep_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMasterVolumeLevelScalar(float* level) override
    {
        float db = 0;
        HRESULT hr = level ? GetMasterVolumeLevel(&db) : E_POINTER;
        // The caller's variable is written on success alone, so a failed read leaves it as it was.
        if (SUCCEEDED(hr)) *level = Scalar(ep_, db);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE SetChannelVolumeLevel(UINT channel, float db, LPCGUID context) override
    {
        user::UserCall call("IAudioEndpointVolume::SetChannelVolumeLevel");
        // Presence, channel number and range are all checked in SetLevel, in that order.
        return SetLevel(ep_, channel, db, context);
    }
    HRESULT STDMETHODCALLTYPE SetChannelVolumeLevelScalar(UINT channel, float level, LPCGUID context) override
    {
        if (!(level >= 0.0f && level <= 1.0f)) return E_INVALIDARG;
        user::UserCall call("IAudioEndpointVolume::SetChannelVolumeLevelScalar");
        return SetLevel(ep_, channel, ep_->MinDb + level * (ep_->MaxDb - ep_->MinDb), context);
    }
    HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT channel, float* db) override
    {
        user::UserCall call("IAudioEndpointVolume::GetChannelVolumeLevel");
        if (!db) return E_POINTER;
        if (HRESULT hr = Invalid(ep_); FAILED(hr)) return hr;
        return GetLevel(ep_, channel, db);
    }
    HRESULT STDMETHODCALLTYPE GetChannelVolumeLevelScalar(UINT channel, float* level) override
    {
        float db = 0;
        HRESULT hr = level ? GetChannelVolumeLevel(channel, &db) : E_POINTER;
        if (SUCCEEDED(hr)) *level = Scalar(ep_, db);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE SetMute(BOOL mute, LPCGUID context) override
    {
        user::UserCall call("IAudioEndpointVolume::SetMute");
        // A BOOL may hold any nonzero value for true, so it is compared with FALSE.
        return SetMuteState(ep_, mute != FALSE, context);
    }
    HRESULT STDMETHODCALLTYPE GetMute(BOOL* mute) override
    {
        user::UserCall call("IAudioEndpointVolume::GetMute");
        if (!mute) return E_POINTER;
        if (HRESULT hr = Invalid(ep_); FAILED(hr)) return hr;
        bool m = false;
        HRESULT hr = GetMuteState(ep_, &m);
        if (SUCCEEDED(hr)) *mute = m ? TRUE : FALSE;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetVolumeStepInfo(UINT* step, UINT* count) override
    {
        user::UserCall call("IAudioEndpointVolume::GetVolumeStepInfo");
        if (!step || !count) return E_POINTER;
        if (HRESULT hr = Invalid(ep_); FAILED(hr)) return hr;
        *count = StepCount();
        *step = CurrentStep();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE VolumeStepUp(LPCGUID context) override { return Step(+1, context); }
    HRESULT STDMETHODCALLTYPE VolumeStepDown(LPCGUID context) override { return Step(-1, context); }
    HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* mask) override
    {
        if (!mask) return E_POINTER;
        // The two bits are independent: an endpoint with a volume node and no mute node reports
        // hardware volume alone, and its mute is kept in software.
        if (HRESULT hr = Invalid(ep_); FAILED(hr)) return hr;
        *mask = (ep_->VolumeNode != kNoNode ? ENDPOINT_HARDWARE_SUPPORT_VOLUME : 0) |
                (ep_->MuteNode != kNoNode ? ENDPOINT_HARDWARE_SUPPORT_MUTE : 0);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVolumeRange(float* minDb, float* maxDb, float* stepDb) override
    {
        if (!minDb || !maxDb || !stepDb) return E_POINTER;
        if (HRESULT hr = Invalid(ep_); FAILED(hr)) return hr;
        *minDb = ep_->MinDb;
        *maxDb = ep_->MaxDb;
        *stepDb = ep_->StepDb;
        return S_OK;
    }

private:
    // Steps are counted with both ends included: -96 to 0 dB in steps of 0.03125 is 3072
    // intervals, so 3073 steps. Valid step numbers run from 0 to StepCount() - 1. lround absorbs
    // float error in the quotient.
    UINT StepCount() const { return (UINT)std::lround((ep_->MaxDb - ep_->MinDb) / ep_->StepDb) + 1; }
    UINT CurrentStep() const { return (UINT)std::lround((MasterOf(ep_) - ep_->MinDb) / ep_->StepDb); }
    // Moves one step from the master level and gives that level to every channel. With channels at
    // -10 and -20 dB the current step is 86 / 0.03125 = 2752, so a step up sets both to -9.96875
    // dB.
    HRESULT Step(int direction, LPCGUID context)
    {
        user::UserCall call("IAudioEndpointVolume::VolumeStep");
        if (HRESULT hr = Invalid(ep_); FAILED(hr)) return hr;
        int step = (int)CurrentStep() + direction;
        // At either end of the range the call succeeds without a change or a notification.
        if (step < 0 || step >= (int)StepCount()) return S_OK;
        // The clamp matters when the range is not a whole number of steps. With -10 to 0 dB in
        // steps of 0.6, the count rounds 16.67 to 17, and step 17 would be 0.2 dB, which SetLevel
        // refuses.
        float db = std::min(ep_->MaxDb, std::max(ep_->MinDb, ep_->MinDb + (float)step * ep_->StepDb));
        for (UINT c = 0; c < kChannels; c++)
            if (HRESULT hr = SetLevel(ep_, c, db, context, false); FAILED(hr)) return hr;
        NotifyVolumeChange(ep_, context);
        return S_OK;
    }

    // Shared with the store, so the endpoint's data outlives its device. Whether the device is
    // still there is told by Invalid, not by this pointer.
    EndpointPtr ep_;
};

} // namespace

// The one place where a channel level is written, used by the master, channel and step setters.
// All checks come before the write, so a refused call changes nothing and notifies nobody.
HRESULT SetLevel(const EndpointPtr& ep, UINT channel, float db, LPCGUID context, bool notify)
{
    if (HRESULT hr = Invalid(ep); FAILED(hr)) return hr;
    if (channel >= kChannels || !(db >= ep->MinDb && db <= ep->MaxDb)) return E_INVALIDARG;
    // The injected fault is tested after the arguments, so a bad channel or level still answers
    // E_INVALIDARG.
    if (ep->FailChannelSet == (int)channel) return E_FAIL;
    if (ep->VolumeNode != kNoNode) {
        if (HRESULT hr = (HRESULT)HardwareSetLevel(*ep, channel, db); FAILED(hr)) return hr;
    } else {
        std::lock_guard<std::recursive_mutex> lock(StoreLock());
        ep->SoftLevel[channel] = db;
    }
    // Must follow the write, because NotifyVolumeChange reads the levels back from the endpoint.
    if (notify) NotifyVolumeChange(ep, context);
    return S_OK;
}

HRESULT SetMuteState(const EndpointPtr& ep, bool mute, LPCGUID context)
{
    if (HRESULT hr = Invalid(ep); FAILED(hr)) return hr;
    if (ep->MuteNode != kNoNode) {
        if (HRESULT hr = (HRESULT)HardwareSetMute(*ep, mute); FAILED(hr)) return hr;
    } else {
        std::lock_guard<std::recursive_mutex> lock(StoreLock());
        ep->SoftMute = mute;
    }
    NotifyVolumeChange(ep, context);
    return S_OK;
}

// Takes a snapshot of the endpoint's mute and levels, queues a copy for every registration on it,
// whichever volume object or process made it, and starts delivery threads where none runs. The
// client that made the change is notified too and can recognise its own change by the context.
void NotifyVolumeChange(const EndpointPtr& ep, LPCGUID context)
{
    // The structure already has room for one channel at its end, so kChannels - 1 more floats are
    // added: for two channels, 32 + 4 = 36 bytes.
    std::vector<uint8_t> data(sizeof(AUDIO_VOLUME_NOTIFICATION_DATA) + (kChannels - 1) * sizeof(float));
    auto* d = (PAUDIO_VOLUME_NOTIFICATION_DATA)data.data();
    d->guidEventContext = context ? *context : GUID{};
    bool mute = false;
    GetMuteState(ep, &mute);
    d->bMuted = mute ? TRUE : FALSE;
    d->fMasterVolume = Scalar(ep, MasterOf(ep));
    d->nChannels = kChannels;
    for (UINT c = 0; c < kChannels; c++) {
        // The level starts at MinDb so that a channel whose read fails is reported as 0 and not as
        // an undefined value.
        float db = ep->MinDb;
        GetLevel(ep, c, &db);
        d->afChannelVolumes[c] = Scalar(ep, db);
    }
    std::vector<user::Process*> start;
    {
        std::lock_guard<std::mutex> lock(N().Mutex);
        for (auto& r : N().Registrations) {
            if (r.Endpoint != ep || ProcessEnding(r.Process)) continue;
            r.Callback->AddRef();
            ProcessQueue& q = N().Queues[r.Process];
            q.Items.push_back({r.Callback, data});
            if (!q.Running) {
                // Set here and not by the thread, so that a second change arriving before the
                // thread runs does not start another one.
                q.Running = true;
                start.push_back(r.Process);
            }
        }
    }
    // Threads are started after the mutex is released, since DeliverLoop begins by taking it.
    for (user::Process* p : start) user::Start(p, [p] { DeliverLoop(p); }, "audio notification");
}

HRESULT NewEndpointVolume(const EndpointPtr& ep, REFIID iid, void** out)
{
    {
        std::lock_guard<std::recursive_mutex> lock(StoreLock());
        // A test's countdown: with 2, the next two activations fail and the third succeeds. The
        // lock keeps concurrent activations from using up the same count.
        if (ep->FailVolumeActivations > 0) {
            ep->FailVolumeActivations--;
            return E_OUTOFMEMORY;
        }
    }
    auto* v = new EndpointVolume(ep);
    HRESULT hr = v->QueryInterface(iid, out);
    // Drops the creator's reference. After a successful query the caller's reference remains;
    // after a refused iid this is the last one and the object is retired.
    v->Release();
    return hr;
}

// The entries hold raw callback pointers, so clearing them runs no client code. ShutdownComObjects
// calls this before it deletes the volume objects that the registrations point to.
void ShutdownNotifications()
{
    std::lock_guard<std::mutex> lock(N().Mutex);
    N().Registrations.clear();
    N().Queues.clear();
}

} // namespace winsim::coreaudio::detail
