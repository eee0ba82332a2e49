// Numeric resource identifiers of the panel. Bitmaps are named resources (IDB_ and NR_
// names, looked up by name), so their names are not defined here.
#pragma once

#define IDI_PANEL 113  // icon group: main window class, small icon and tray icon
#define IDI_NROUTE 129 // icon group: the routing windows' classes and the About box
