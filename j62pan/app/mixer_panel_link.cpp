// CMixerPanel's level meters and its link to the Windows endpoints: the meter tick and switch
// over the status block accessor, a fader moved in the panel setting its endpoint, a Windows
// change moving the strip, and the import of the endpoints' values.
#include "mixer_panel.h"

#include "endpoint_link.h"
#include "level_meters.h"
#include "panel_settings.h"

namespace {

// The strips' meters as the meter tick's sink.
class StripMeters final : public CMeterSink {
public:
    explicit StripMeters(CStripView* const* views) : views_(views) {}
    void SetMeterLevels(int strip, int left, int right) override
    {
        if (views_[strip]) views_[strip]->SetMeterLevels(left, right);
    }

private:
    CStripView* const* views_;
};

LinkedStrip Linked(const StripState& s) { return {s.mute, s.levelLeft, s.levelRight}; }

void Store(const LinkedStrip& l, StripState* s)
{
    s->mute = l.mute;
    s->levelLeft = l.levelLeft;
    s->levelRight = l.levelRight;
}

} // namespace

void CMixerPanel::UpdatePosition(int strip, int left, int right, int mute)
{
    CStripView* view = views[strip];
    if (!view) return;
    view->SetFaderPosition(left, right);
    WCHAR text[32] = {};
    FormatLevelText(strip, left, text);
    view->SetLevelText(text);
    view->SetMuteCheck(mute);
}

void CMixerPanel::UpdateMeters()
{
    StripMeters meters(views);
    MeterTick(HidConnected, &statusBlock, &meters);
}

void CMixerPanel::ClearMeters()
{
    StripMeters meters(views);
    ClearMeterLevels(&meters);
}

void CMixerPanel::SetMetersEnabled(int mode)
{
    SwitchMeters(mode, &statusBlock, &asSent, devices);
}

void CMixerPanel::OnFaderMoved(int strip, LONG position)
{
    if (!HidConnected || strip < 0 || strip >= STRIP_COUNT) return;
    StripState& cur = CurrentMixerState.strips[strip];
    cur.levelLeft = (SHORT)LOWORD(position);
    cur.levelRight = (SHORT)HIWORD(position);
    // Strips 0, 1 and 7 go to their endpoint first; the hardware follows at the next SyncAll.
    if (LinkFaderToEndpoint(endpoints, strip, cur.levelLeft, cur.levelRight)) return;
    SyncAll();
}

void CMixerPanel::OnEndpointVolume(UINT pair, UINT flow)
{
    if (!HidConnected) return;
    int s = StripOfEndpoint(pair, flow);
    if (s < 0) return;
    LONG position = views[s] ? views[s]->GetFaderPosition() : MAKELONG(CurrentMixerState.strips[s].levelLeft,
                                                                      CurrentMixerState.strips[s].levelRight);
    if (IsDragging()) {
        if (s == STRIP_MASTER)
            UpdatePosition(s, (SHORT)LOWORD(position), (SHORT)HIWORD(position),
                           views[s] ? views[s]->GetMuteCheck() : 0);
        return;
    }
    StripState& cur = CurrentMixerState.strips[s];
    LinkedStrip linked = Linked(cur);
    if (ReadEndpointIntoStrip(endpoints, pair, flow, &linked)) {
        Store(linked, &cur);
    } else {
        // The fader's own position, and the driver's mute.
        cur.levelLeft = (SHORT)LOWORD(position);
        cur.levelRight = (SHORT)HIWORD(position);
        if (devices && devices->GetSettings(&asSent)) cur.mute = asSent.Strips[flow == 0 ? pair + 4 : pair].Mute;
    }
    UpdatePosition(s, cur.levelLeft, cur.levelRight, cur.mute);
    // No SyncAll: SentMixerState keeps the old values, the HID command goes out at the next one.
}

int CMixerPanel::ImportWindowsLevels()
{
    LinkedStrip strips[STRIP_COUNT];
    for (int s = 0; s < STRIP_COUNT; s++) strips[s] = Linked(CurrentMixerState.strips[s]);
    if (!ImportEndpointLevels(endpoints, strips)) return 0;
    for (int s = 0; s < STRIP_COUNT; s++) Store(strips[s], &CurrentMixerState.strips[s]);
    return 1;
}
