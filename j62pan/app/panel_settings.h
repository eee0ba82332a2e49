// The panel's mixer record in memory and in the registry: the two process-wide instances, the
// defaults, the check of a stored record, and the registry values "WinX", "WinY" and "Mixer"
// under HKEY_LOCAL_MACHINE\Software\QVD\J62.
#pragma once

#include <windows.h>

#include "mixer_state.h"

// What the panel shows, sends and stores; and what the hardware mixer was last given (all bytes
// 0xFF: everything is sent again).
extern PanelMixerState CurrentMixerState;
extern PanelMixerState SentMixerState;

// Defaults into CurrentMixerState: inputs 0/0 line, monitors 46/46 muted, outputs and MASTER
// 63/63, wheel step 1.
void SetMixerDefaults();
// The defaults as a record.
PanelMixerState MixerDefaults();

// Checks a record read from storage field by field: a level outside its fader range is clamped
// to the nearer end, a nonzero mute other than 1 becomes 1 (never unmuted), a source outside its
// strip's states or a wheel step other than 1, 2, 4 or 8 takes its default. Returns the number
// of fields changed.
int ValidateMixerState(PanelMixerState* state);

// Every strip of SentMixerState marked as never sent; the wheel step too when wholeRecord, else
// it takes CurrentMixerState's.
void MarkAllUnsent(bool wholeRecord);

// Registry (Windows registry API): RegReadBinary takes a value only when it is REG_BINARY of
// exactly size bytes, else copies size bytes of def to destination and answers 0; a "Mixer"
// value read into CurrentMixerState is also checked with ValidateMixerState.
int RegReadBinary(const WCHAR* valueName, const void* def, void* destination, DWORD size);
LONG RegWriteBinary(const WCHAR* valueName, const void* data, DWORD size);
// "WinX" (left), "WinY" (top) and "Mixer" (CurrentMixerState), each with its own key opening.
void SaveSettingsAt(LONG left, LONG top);
