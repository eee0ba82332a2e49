// Numeric resource identifiers of the panel. Bitmaps are named resources (IDB_ and NR_
// names, looked up by name), so their names are not defined here.
#pragma once

#define IDI_PANEL 113  // icon group: main window class, small icon and tray icon
#define IDI_NROUTE 129 // icon group: the routing windows' classes and the About box

// The main window's menu (the class menu of "J62 Class") and the About box.
#define IDR_MAINMENU 118
#define IDD_ABOUT 119
#define IDC_ABOUT_LINK 0x803E

#define IDM_CLOSE_WINDOW 0
#define IDM_EXIT 40002
#define IDM_FACTORY_DEFAULT 40003
#define IDM_ALWAYS_ON_TOP 40004
#define IDM_ABOUT 40005
#define IDM_BLOCK_DIAGRAM 40006
#define IDM_NROUTE 40007
#define IDM_WHEEL_STEP1 40008
#define IDM_WHEEL_STEP2 40009
#define IDM_WHEEL_STEP4 40010
#define IDM_WHEEL_STEP8 40011
#define IDM_LATENCY_64 40012
#define IDM_LATENCY_128 40013
#define IDM_LATENCY_256 40014
#define IDM_LATENCY_512 40015
#define IDM_RATE_44100 40016
#define IDM_RATE_48000 40017
#define IDM_BUFFERS_2 40018
#define IDM_BUFFERS_9 40025
#define IDM_LATENCY_48 40026
#define IDM_LATENCY_96 40027
#define IDM_LATENCY_144 40028
#define IDM_LATENCY_192 40029
#define IDM_LATENCY_240 40030
#define IDM_LATENCY_288 40031
#define IDM_RATE_LOCK 40034
#define IDM_WINDOWS_AUDIO 40036
#define IDM_LEVEL_METER 40037
#define IDC_NROUTE_WND 0xD00
#define IDC_NROUTE_WND_RESET 0xD01
