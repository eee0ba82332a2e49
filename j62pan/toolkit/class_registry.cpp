// Registration of the sixteen Tyx_ window classes, in the order of the class table, with the
// instance given at start; the cache is emptied and the toolkit font made at the same time.
#include "toolkit_internal.h"

namespace {

// Turns a table of window classes into registrations with Windows and undoes them again. A table
// row pairs a class name with its styles, icon and cursor choice and window procedure, and
// RegisterRow fills the structure Windows wants from one row, whether the caller registers the
// whole set or a single class. RegisterTyxClasses also records the instance that later
// unregistering uses, so it belongs before the first control is created; UnregisterTyxClasses
// belongs after the last one is gone.
enum Cursor { CURSOR_NONE_ARROW_ID, CURSOR_NONE_PSIZE, CURSOR_SYSTEM_ARROW };
enum Icon { ICON_NONE, ICON_129, ICON_129_WITH_SMALL };

const UINT STYLE_PLAIN = CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;             // 0x4003
// CS_DBLCLKS makes the second press of a quick pair arrive as WM_LBUTTONDBLCLK instead of another
// WM_LBUTTONDOWN, so moving a class between the two styles changes what its procedure receives.
const UINT STYLE_DBLCLKS = CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS; // 0x400B

struct ClassRow {
  const WCHAR *name;
  UINT style;
  Icon icon;
  Cursor cursor;
  WNDPROC proc;
};

const ClassRow kClasses[] = {
    {TEXT("Tyx_DigitExClass"), STYLE_PLAIN, ICON_NONE, CURSOR_NONE_ARROW_ID, DigitExProc},
    {TEXT("Tyx_State3Class"), STYLE_PLAIN, ICON_NONE, CURSOR_SYSTEM_ARROW, State3Proc},
    {TEXT("Tyx_State4Class"), STYLE_PLAIN, ICON_NONE, CURSOR_SYSTEM_ARROW, State4Proc},
    {TEXT("Tyx_KnobClass"), STYLE_DBLCLKS, ICON_NONE, CURSOR_NONE_PSIZE, KnobProc},
    {TEXT("Tyx_VSClass"), STYLE_DBLCLKS, ICON_NONE, CURSOR_NONE_PSIZE, VSProc},
    {TEXT("Tyx_SmallTextClass"), STYLE_PLAIN, ICON_NONE, CURSOR_NONE_ARROW_ID, SmallTextProc},
    {TEXT("Tyx_DBLVSClass"), STYLE_DBLCLKS, ICON_NONE, CURSOR_NONE_ARROW_ID, DblVSProc},
    {TEXT("Tyx_PeakClass"), STYLE_DBLCLKS, ICON_NONE, CURSOR_NONE_ARROW_ID, PeakProc},
    {TEXT("Tyx_PeakMonoClass"), STYLE_DBLCLKS, ICON_NONE, CURSOR_NONE_ARROW_ID, PeakMonoProc},
    {TEXT("Tyx_TextBtnClass"), STYLE_PLAIN, ICON_NONE, CURSOR_NONE_ARROW_ID, TextBtnProc},
    {TEXT("Tyx_TextBtnBmpClass"), STYLE_PLAIN, ICON_NONE, CURSOR_NONE_ARROW_ID, TextBtnBmpProc},
    {TEXT("Tyx_TogleClass"), STYLE_PLAIN, ICON_NONE, CURSOR_SYSTEM_ARROW, TogleProc},
    {TEXT("Tyx_NrouteClass"), STYLE_PLAIN, ICON_129_WITH_SMALL, CURSOR_SYSTEM_ARROW, NrouteProc},
    {TEXT("Tyx_NrouteAdvanceClass"), STYLE_PLAIN, ICON_129, CURSOR_SYSTEM_ARROW, NrouteAdvanceProc},
    {TEXT("Tyx_OutputRoutingClass"), STYLE_PLAIN, ICON_129, CURSOR_SYSTEM_ARROW, OutputRoutingProc},
    {TEXT("Tyx_RoundVSClass"), STYLE_DBLCLKS, ICON_NONE, CURSOR_NONE_PSIZE, RoundVSProc},
};

// Positions in kClasses, so both lists must keep the same order: KNOB is 3 and row 3, counted from
// 0, is Tyx_KnobClass. A row inserted in one list only would make the single-class functions
// register the wrong class.
enum ClassIndex {
  DIGITEX, STATE3, STATE4, KNOB, VS, SMALLTEXT, DBLVS, PEAK, PEAKMONO, TEXTBTN, TEXTBTNBMP,
  TOGLE, NROUTE, NROUTEADVANCE, OUTPUTROUTING, ROUNDVS
};

// The classes without a class cursor ask the program's own resources for one; the program
// carries no cursors, so they get none and the pointer keeps its shape over them.
HCURSOR ClassCursor(HINSTANCE instance, Cursor cursor) {
  switch (cursor) {
  case CURSOR_SYSTEM_ARROW: return LoadCursorW(nullptr, IDC_ARROW);
  case CURSOR_NONE_PSIZE: return LoadCursorW(instance, TEXT("psize"));
  case CURSOR_NONE_ARROW_ID: return LoadCursorW(instance, IDC_ARROW);
  }
  return nullptr;
}

ATOM RegisterRow(HINSTANCE instance, ClassIndex index) {
  const ClassRow &row = kClasses[index];
  HICON icon = row.icon == ICON_NONE ? nullptr : LoadIconW(instance, MAKEINTRESOURCEW(129));
  HCURSOR cursor = ClassCursor(instance, row.cursor);
  // A class brush may be a system colour index plus one in place of a handle; the added one keeps
  // index 0 distinct from no brush.
  HBRUSH brush = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  // WNDCLASSW has no field for a small icon, so this choice takes the longer structure. The other
  // fields are set alike on both paths and must stay so.
  if (row.icon == ICON_129_WITH_SMALL) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = row.style;
    wc.lpfnWndProc = row.proc;
    wc.cbWndExtra = 4;
    wc.hInstance = instance;
    wc.hIcon = icon;
    wc.hCursor = cursor;
    wc.hbrBackground = brush;
    wc.lpszClassName = row.name;
    wc.hIconSm = icon;
    return RegisterClassExW(&wc);
  }
  WNDCLASSW wc = {};
  wc.style = row.style;
  wc.lpfnWndProc = row.proc;
  wc.cbWndExtra = 4;
  wc.hInstance = instance;
  wc.hIcon = icon;
  wc.hCursor = cursor;
  wc.hbrBackground = brush;
  wc.lpszClassName = row.name;
  return RegisterClassW(&wc);
}

void UnregisterRow(ClassIndex index) { UnregisterClassW(kClasses[index].name, ToolkitInstance); }

} // namespace

void RegisterTyxClasses(HINSTANCE instance) {
  ToolkitInstance = instance;
  for (int i = 0; i < static_cast<int>(sizeof(kClasses) / sizeof(kClasses[0])); ++i) {
    RegisterRow(instance, static_cast<ClassIndex>(i));
  }
  // Empties the entries without deleting their bitmaps, unlike FreeBitmapCache, so it must come
  // before the first picture is loaded.
  ClearBitmapCache();
  LOGFONTW font = {};
  font.lfHeight = 14;
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = ANSI_CHARSET;
  lstrcpyW(font.lfFaceName, TEXT("Arial"));
  ToolkitFont = CreateFontIndirectW(&font);
}

void UnregisterTyxClasses() {
  // UnregisterClassW fails while a window of the class still exists, and controls can hold cached
  // bitmap handles, so the windows must be destroyed before this runs.
  for (int i = 0; i < static_cast<int>(sizeof(kClasses) / sizeof(kClasses[0])); ++i) {
    UnregisterRow(static_cast<ClassIndex>(i));
  }
  FreeBitmapCache();
  if (ToolkitFont) DeleteObject(ToolkitFont);
  ToolkitFont = nullptr;
}

// TYX_CLASS_PAIR(Knob, KNOB) defines RegisterKnobClass, which returns the class atom or 0 on
// failure, and UnregisterKnobClass. Neither touches the bitmap cache or the toolkit font.
#define TYX_CLASS_PAIR(Kind, Index)                                                            \
  ATOM Register##Kind##Class(HINSTANCE instance) { return RegisterRow(instance, Index); }     \
  void Unregister##Kind##Class() { UnregisterRow(Index); }

TYX_CLASS_PAIR(DigitEx, DIGITEX)
TYX_CLASS_PAIR(State3, STATE3)
TYX_CLASS_PAIR(State4, STATE4)
TYX_CLASS_PAIR(Knob, KNOB)
TYX_CLASS_PAIR(VS, VS)
TYX_CLASS_PAIR(SmallText, SMALLTEXT)
TYX_CLASS_PAIR(DblVS, DBLVS)
TYX_CLASS_PAIR(Peak, PEAK)
TYX_CLASS_PAIR(PeakMono, PEAKMONO)
TYX_CLASS_PAIR(TextBtn, TEXTBTN)
TYX_CLASS_PAIR(TextBtnBmp, TEXTBTNBMP)
TYX_CLASS_PAIR(Togle, TOGLE)
TYX_CLASS_PAIR(Nroute, NROUTE)
TYX_CLASS_PAIR(NrouteAdvance, NROUTEADVANCE)
TYX_CLASS_PAIR(OutputRouting, OUTPUTROUTING)
TYX_CLASS_PAIR(RoundVS, ROUNDVS)
