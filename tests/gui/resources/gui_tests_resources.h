// Resource identifiers of the window-system tests.
#define IDS_LONG 40
#define IDR_TESTMENU 118
#define IDM_OPEN 40001
#define IDM_SAVE 40002
#define IDM_EXIT 40003
#define IDM_HELP 40004
#define IDM_ZOOM_LARGE 40005
#define IDM_ZOOM_SMALL 40006
#define IDR_BARMENU 121
// The dialog record shows this number as the text "#119", so the value and that test change
// together.
#define IDD_SETTINGS 119
#define IDC_ENABLED 1001
#define IDC_MANUAL 1002
#define IDC_NUMBER 1003
#define IDC_SIGNED 1004
