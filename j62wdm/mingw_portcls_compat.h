// What mingw-w64's port-class headers need in kernel C++ and do not bring: the declaration
// attributes, TCHAR and two wave-RT records ksmedia.h lacks. Included by the Windows build only.
#pragma once

#ifndef DECLSPEC_NOVTABLE
#define DECLSPEC_NOVTABLE
#endif
#ifndef DECLSPEC_NOTHROW
#define DECLSPEC_NOTHROW
#endif
typedef wchar_t TCHAR;

struct _KSRTAUDIO_HWLATENCY;
struct _KSRTAUDIO_HWREGISTER;
typedef struct _KSRTAUDIO_HWLATENCY KSRTAUDIO_HWLATENCY, *PKSRTAUDIO_HWLATENCY;
typedef struct _KSRTAUDIO_HWREGISTER KSRTAUDIO_HWREGISTER, *PKSRTAUDIO_HWREGISTER;
