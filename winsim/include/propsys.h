// Property keys, PROPVARIANT and IPropertyStore, as the endpoint property stores of Core Audio
// hand them out. PROPVARIANT has the Windows x64 layout (24 bytes).
#pragma once
#include "unknwn.h"
#include "combaseapi.h"

// Carries typed property values between a property store and its callers. A caller names a value
// by a PROPERTYKEY (a GUID plus a number), prepares a PROPVARIANT with PropVariantInit, has
// GetValue fill it, reads the union member that vt selects, and finally releases what the value
// owns with PropVariantClear. GetCount and GetAt list the keys of a store by index; SetValue
// followed by Commit is the writing path.
typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;
// All 16 bits are set, so a true boolVal is -1 and does not equal TRUE (1); compare with
// VARIANT_FALSE instead.
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BOOL = 11,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_CLSID = 72,
};

typedef struct tagBLOB {
    ULONG cbSize;
    BYTE* pBlobData;
} BLOB;

typedef struct tagPROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        CHAR cVal;
        UCHAR bVal;
        SHORT iVal;
        USHORT uiVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        LARGE_INTEGER hVal;
        ULARGE_INTEGER uhVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        CLSID* puuid;
        // The widest member sets the size: 4 bytes of count, 4 of padding and an 8-byte pointer
        // make 16, plus the 8 bytes before the union gives 24.
        BLOB blob;
        LPSTR pszVal;
        LPWSTR pwszVal;
    };
} PROPVARIANT;
typedef PROPVARIANT* LPPROPVARIANT;
// A pointer despite the REF prefix, unlike REFPROPERTYKEY below, so SetValue takes the address of
// the value.
typedef const PROPVARIANT* REFPROPVARIANT;
static_assert(sizeof(PROPVARIANT) == 24, "PROPVARIANT is 24 bytes on x64");

typedef struct _tagpropertykey {
    GUID fmtid;
    DWORD pid;
} PROPERTYKEY;
#define REFPROPERTYKEY const PROPERTYKEY&

#undef DEFINE_PROPERTYKEY
#ifdef INITGUID
// Weak, so several sources that define INITGUID can be linked together without duplicate-symbol
// errors.
#define DEFINE_PROPERTYKEY(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8, pid) \
    EXTERN_C const PROPERTYKEY __attribute__((weak)) name = {{l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}, pid}
#else
#define DEFINE_PROPERTYKEY(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8, pid) EXTERN_C const PROPERTYKEY name
#endif

// Zeroing also sets vt to VT_EMPTY, because that constant is 0.
inline void PropVariantInit(PROPVARIANT* pvar) { memset(pvar, 0, sizeof(*pvar)); }
EXTERN_C __attribute__((visibility("default"))) HRESULT STDAPICALLTYPE PropVariantClear(PROPVARIANT* pvar);

#define STGM_READ 0x00000000L
#define STGM_WRITE 0x00000001L
#define STGM_READWRITE 0x00000002L

// {886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}
DEFINE_GUID(IID_IPropertyStore, 0x886D8EEB, 0x8CF2, 0x4446, 0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99);

struct IPropertyStore : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* cProps) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD iProp, PROPERTYKEY* pkey) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT propvar) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
};
