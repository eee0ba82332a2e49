// The rotary controls and the output-routing popup: Tyx_KnobClass (a knob turned by dragging,
// keys and wheel, reporting WM_HSCROLL), Tyx_RoundVSClass (a circular slider whose marker
// follows the pointer's angle, reporting WM_VSCROLL) and Tyx_OutputRoutingClass (the popup that
// edits a caller's output-channel map). Records, factories and window procedures.
#pragma once
#include <windows.h>

struct KnobData {
    float MaxAngle; // radians; 0 points straight up, positive angles turn clockwise
    float MinAngle;
    float Angle;
    int LastY;
    int Focus;
    int Position; // the value reported to the parent
    int Range;    // the position at the maximum angle
    int Radius;   // from the knob's centre to the pointer picture's centre
    HBITMAP FocusedPointer;
    HBITMAP Pointer;
    HBITMAP Background; // its size is the control's size
};

struct RoundVSData {
    int MaxAngleValue; // degrees: 359
    int MinAngleValue; // 0
    int AngleValue;
    int Position;
    int MaxPosition;
    int MinPosition;
    int Focus; // 1 after WM_SETFOCUS, -1 after WM_KILLFOCUS
    int State; // 1 active: the active picture, follows the mouse; 0 idle
    int Radius;
    int Arm;
    int StartAngle; // 225: lower left
    int Sweep;      // 270
    HBITMAP Idle;
    HBITMAP Active;
    int CentreX;
    int CentreY;
    POINT Marker;
    BYTE Dragging;
    BYTE Changed;
    BYTE OwnsIdle; // the idle picture was cut from the panel picture for this control
};

#define OUTPUT_ROUTING_MAX_ROWS 8

struct OutputRoutingData {
    UINT_PTR Id; // its low 16 bits are the command id posted to the owner
    int Rows;
    HBITMAP Extra[2]; // loaded and kept, drawn by nothing
    HBITMAP Background;
    HBITMAP SecondBackground;
    HWND DownButtons[OUTPUT_ROUTING_MAX_ROWS];
    HWND UpButtons[OUTPUT_ROUTING_MAX_ROWS];
    HWND Numbers[OUTPUT_ROUTING_MAX_ROWS];
    HWND Link;
    int Linked;
    int* Map; // map[i]: the 0-based channel output row i goes to; the caller's
};

#define IDC_OUTPUT_ROUTING_UP 0x1890
#define IDC_OUTPUT_ROUTING_DOWN 0x1900
#define IDC_OUTPUT_ROUTING_NUMBER 0x1910
#define IDC_OUTPUT_ROUTING_LINK 0x1930
#define IDM_OUTPUT_ROUTING_RESET 6529

// The number labels: text and background colours.
#define OUTPUT_ROUTING_TEXT_COLOUR 0x989796
#define OUTPUT_ROUTING_BACK_COLOUR 0x1A1816

HWND CreateKnob(HINSTANCE instance, HWND parent, int id, int x, int y, int range, int radius,
                const WCHAR* background, const WCHAR* focusedPointer, const WCHAR* pointer);
HWND CreateRoundVS(HINSTANCE instance, HWND parent, int id, int x, int y, int width, int height,
                   int minPosition, int maxPosition, int unused1, int unused2, int unused3,
                   const WCHAR* active, const WCHAR* idle);
HWND CreateOutputRouting(HINSTANCE instance, HWND owner, UINT_PTR id, int x, int y, int linkX, int linkY,
                         int rows, const WCHAR* linkedBackground, const WCHAR* unlinkedBackground,
                         const WCHAR* extra1, const WCHAR* extra2, int* map);

LRESULT CALLBACK KnobProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK RoundVSProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK OutputRoutingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
