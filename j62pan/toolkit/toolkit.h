// The panel's skinned control toolkit: the sixteen Tyx_ window classes, their factories, the
// named-bitmap cache every control takes its pictures from, the panel-picture cut, the
// transparent blit, the toolkit font and the two settings the application hands in.
// Everything here runs on the panel's UI thread.
#pragma once
#include <windows.h>

// The toolkit's own control message and notification code.
#define CTLM_SETLEVEL (WM_USER + 1)
#define CTLN_CLICKED 1

// One entry of the named-bitmap cache. An entry is free while its bitmap is null, whatever
// its name holds (a failed load keeps its name until another new name takes the entry).
enum { BITMAP_CACHE_SIZE = 256, BITMAP_CACHE_NAME_CHARS = 32 };
struct BitmapCacheEntry {
  WCHAR name[BITMAP_CACHE_NAME_CHARS];
  HBITMAP bitmap;
};

// Toolkit globals.
extern HINSTANCE ToolkitInstance;
extern HFONT ToolkitFont;
extern HBITMAP PanelBackground;
extern int WheelStep;
extern BitmapCacheEntry BitmapCache[BITMAP_CACHE_SIZE];

// Registration of all sixteen classes (plus the cache and the font).
void RegisterTyxClasses(HINSTANCE instance);
void UnregisterTyxClasses();

// One registration pair per class, exactly as its row of the class table.
ATOM RegisterDigitExClass(HINSTANCE instance);
ATOM RegisterState3Class(HINSTANCE instance);
ATOM RegisterState4Class(HINSTANCE instance);
ATOM RegisterKnobClass(HINSTANCE instance);
ATOM RegisterVSClass(HINSTANCE instance);
ATOM RegisterSmallTextClass(HINSTANCE instance);
ATOM RegisterDblVSClass(HINSTANCE instance);
ATOM RegisterPeakClass(HINSTANCE instance);
ATOM RegisterPeakMonoClass(HINSTANCE instance);
ATOM RegisterTextBtnClass(HINSTANCE instance);
ATOM RegisterTextBtnBmpClass(HINSTANCE instance);
ATOM RegisterTogleClass(HINSTANCE instance);
ATOM RegisterNrouteClass(HINSTANCE instance);
ATOM RegisterNrouteAdvanceClass(HINSTANCE instance);
ATOM RegisterOutputRoutingClass(HINSTANCE instance);
ATOM RegisterRoundVSClass(HINSTANCE instance);
void UnregisterDigitExClass();
void UnregisterState3Class();
void UnregisterState4Class();
void UnregisterKnobClass();
void UnregisterVSClass();
void UnregisterSmallTextClass();
void UnregisterDblVSClass();
void UnregisterPeakClass();
void UnregisterPeakMonoClass();
void UnregisterTextBtnClass();
void UnregisterTextBtnBmpClass();
void UnregisterTogleClass();
void UnregisterNrouteClass();
void UnregisterNrouteAdvanceClass();
void UnregisterOutputRoutingClass();
void UnregisterRoundVSClass();

// Bitmap cache.
HBITMAP LoadCachedBitmap(HINSTANCE instance, const WCHAR *name);
HBITMAP LoadCachedBitmapFile(HINSTANCE instance, const WCHAR *path);
HBITMAP LoadCachedBmpFile(HINSTANCE instance, const WCHAR *baseName);
void ClearBitmapCache();
void FreeBitmapCache();

// Pictures.
HBITMAP CutPanelBitmap(HWND window, int x, int y, int width, int height);
HBITMAP CutBitmap(HWND window, int x, int y, int width, int height, HBITMAP source);
void TransparentBlitByCorner(HDC destination, HDC source, int x, int y, int width, int height);

// Settings and trace.
void SetPanelBackground(HBITMAP picture);
void SetWheelStep(int step);
void DebugTrace(const WCHAR *format, ...);

// Factories: each creates one control and returns its window (null on failure).
HWND CreateTogle(HINSTANCE instance, HWND parent, int id, int x, int y,
                 const WCHAR *checkedName, const WCHAR *uncheckedName);
HWND CreateTextBtn(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                   COLORREF checkedText, COLORREF checkedBack, COLORREF uncheckedText,
                   COLORREF uncheckedBack, const WCHAR *text);
HWND CreateState4(HINSTANCE instance, HWND parent, int id, int x, int y, const WCHAR *state0Name,
                  const WCHAR *state1Name, const WCHAR *state2Name, const WCHAR *state3Name,
                  int initialState);
HWND CreateSmallText(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                     COLORREF textColour, COLORREF backColour, const WCHAR *text);
HWND CreateState3(HINSTANCE instance, HWND parent, int id, int x, int y, const WCHAR *state1Name,
                  const WCHAR *state2Name, const WCHAR *state0Name);
HWND CreateTextBtnBmp(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                      COLORREF checkedText, COLORREF uncheckedText, const WCHAR *text);
HWND CreateDigitEx(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                   COLORREF textColour, COLORREF backColour, int maximum, int wrapValue);
HWND CreatePeak(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                const WCHAR *backgroundName, const WCHAR *litName);
HWND CreateVS(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
              int minimum, int maximum, const WCHAR *backgroundName, const WCHAR *knobName,
              const WCHAR *focusedKnobName);
HWND CreateVSOnPanel(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                     int minimum, int maximum, const WCHAR *overlayName, const WCHAR *knobName,
                     const WCHAR *focusedKnobName);
HWND CreateDblVS(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                 int minimum, int maximum, const WCHAR *backgroundName,
                 const WCHAR *knobLeftNormalName, const WCHAR *knobLeftActiveName,
                 const WCHAR *knobRightNormalName, const WCHAR *knobRightActiveName,
                 const WCHAR *meterName);
HWND CreatePeakMono(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                    const WCHAR *backgroundName, const WCHAR *litName);

// Window procedures.
LRESULT CALLBACK DigitExProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK State3Proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK State4Proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK KnobProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK VSProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK SmallTextProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK DblVSProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK PeakProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK PeakMonoProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK TextBtnProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK TextBtnBmpProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK TogleProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK NrouteProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK NrouteAdvanceProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK OutputRoutingProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK RoundVSProc(HWND, UINT, WPARAM, LPARAM);
