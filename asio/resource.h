// Resource identifiers of J62Asio.dll: the settings dialog and its controls.
#pragma once
#define IDD_ASIO_SETTINGS 101
#define IDC_PROCESSNOW 1001
#define IDC_USEOUTREADY 1002
#define IDC_OUTLATENCY 1003
#define IDC_INLATENCY 1004
