// The reference-counted base of the driver's port-class objects.
#include "unknown_base.h"

CUnknown::CUnknown(PUNKNOWN OuterUnknown)
    : m_RefCount(0),
      m_OuterUnknown(OuterUnknown != NULL ? OuterUnknown : (PUNKNOWN)(PNONDELEGATINGUNKNOWN)this)
{
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef()
{
    return (ULONG)InterlockedIncrement(&m_RefCount);
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease()
{
    LONG count = InterlockedDecrement(&m_RefCount);
    if (count == 0) {
        // Keep the count above zero while the destructor runs, so that a reference it
        // takes and drops does not destroy the object twice.
        m_RefCount = 1;
        delete this;
    }
    return (ULONG)count;
}

void* CUnknown::operator new(size_t size, POOL_TYPE poolType, ULONG tag) noexcept
{
    void* object = ExAllocatePoolWithTag(poolType, size, tag);
    if (object != NULL) {
        RtlZeroMemory(object, size);
    }
    return object;
}

void CUnknown::operator delete(void* object)
{
    if (object != NULL) {
        ExFreePoolWithTag(object, TAG_PORTCLASS_OBJECT);
    }
}
