// The CWndBase family: window objects that each own one child window of the class
// "WNDBASE_CLASS" and receive its messages through virtual operations. CCtrlBase adds the
// checked and focused states of a button; three buttons derive from it.
#pragma once
#include <windows.h>

ATOM RegisterWndBaseClass(HINSTANCE instance);
void UnregisterWndBaseClass(HINSTANCE instance);
LRESULT CALLBACK WndBaseProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

class CWndBase {
public:
  CWndBase();
  virtual ~CWndBase();
  virtual BOOL Create(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height);
  virtual void Show(int flag);
  virtual void OnPaint(HDC hdc) = 0;
  virtual LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  HWND parent;
  HWND window;
};

class CCtrlBase : public CWndBase {
public:
  CCtrlBase();
  virtual void SetFocusState(int flag);
  virtual void SetCheck(int flag);

  int checked;
  int focused;

protected:
  void Repaint();
  void Notify(WORD code);
  // Focus gained or lost: stored, told to the parent (BN_SETFOCUS / BN_KILLFOCUS), repainted.
  void FocusNotice(bool gained);
  // Messages all three buttons answer alike; returns true when handled.
  bool HandleCommon(UINT msg, WPARAM wParam, LRESULT *result);
};

// Texts of the family hold at most 255 characters and the terminator.
enum { WNDBASE_TEXT_CHARS = 256 };

class CCtrlTextBtn : public CCtrlBase {
public:
  CCtrlTextBtn();
  ~CCtrlTextBtn() override;
  void OnPaint(HDC hdc) override;
  LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  virtual BOOL CreateWithText(HINSTANCE instance, HWND parent, int id, int x, int y, int width,
                              int height, const WCHAR *text, int format);
  void SetCheckedColours(COLORREF text, COLORREF back);
  void SetNormalColours(COLORREF text, COLORREF back);
  void SetFocusColours(COLORREF text, COLORREF back);
  BOOL SetText(const WCHAR *text);

  WCHAR text[WNDBASE_TEXT_CHARS];
  int format;
  COLORREF checkedText, checkedBack, normalText, normalBack, focusText, focusBack;
  HFONT font;
};

class CCtrlLinkBtn : public CCtrlBase {
public:
  CCtrlLinkBtn();
  void OnPaint(HDC hdc) override;
  LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  virtual BOOL CreateWithText(HINSTANCE instance, HWND parent, int id, int x, int y, int width,
                              int height, const WCHAR *text, int alignment);
  BOOL SetText(const WCHAR *text);

  WCHAR text[WNDBASE_TEXT_CHARS];
  int alignment;
  COLORREF textColour;
};

class CCtrlImageBtn : public CCtrlBase {
public:
  CCtrlImageBtn();
  void OnPaint(HDC hdc) override;
  LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  virtual BOOL CreateFromBitmaps(HINSTANCE instance, HWND parent, int id, int x, int y,
                                 const WCHAR *normalName, const WCHAR *pressedName);

  HBITMAP normal, pressed; // from the bitmap cache, which owns them
  int width, height;
};
