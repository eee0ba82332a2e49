// Definitions Win32 shares with the kernel: access rights, memory and page constants, the
// generic memory macros. Guarded, so that winsim's own sources can include both worlds.
#pragma once
#include "winsim_base.h"

#ifndef ANYSIZE_ARRAY
// Supplies constants that are plain bit masks and meant to be combined with OR, above all access
// rights: object-specific bits in 0 to 15, standard rights from 16 to 20, generic rights in 28 to
// 31. Most have a guard of their own, so whichever header comes first, this one or a kernel
// header, sets the value. The memory macros at the end map straight onto the C library.
#define ANYSIZE_ARRAY 1
#endif

#ifndef DELETE
#define DELETE (0x00010000L)
#endif
#ifndef READ_CONTROL
#define READ_CONTROL (0x00020000L)
#endif
#ifndef WRITE_DAC
#define WRITE_DAC (0x00040000L)
#endif
#ifndef WRITE_OWNER
#define WRITE_OWNER (0x00080000L)
#endif
#ifndef SYNCHRONIZE
#define SYNCHRONIZE (0x00100000L)
#endif
#ifndef STANDARD_RIGHTS_REQUIRED
#define STANDARD_RIGHTS_REQUIRED (0x000F0000L)
#endif
#ifndef STANDARD_RIGHTS_READ
#define STANDARD_RIGHTS_READ (READ_CONTROL)
#endif
#ifndef STANDARD_RIGHTS_WRITE
#define STANDARD_RIGHTS_WRITE (READ_CONTROL)
#endif
#ifndef STANDARD_RIGHTS_EXECUTE
#define STANDARD_RIGHTS_EXECUTE (READ_CONTROL)
#endif
#ifndef STANDARD_RIGHTS_ALL
// STANDARD_RIGHTS_REQUIRED plus SYNCHRONIZE: 0x000F0000 | 0x00100000.
#define STANDARD_RIGHTS_ALL (0x001F0000L)
#endif
#ifndef SPECIFIC_RIGHTS_ALL
#define SPECIFIC_RIGHTS_ALL (0x0000FFFFL)
#endif
#ifndef MAXIMUM_ALLOWED
#define MAXIMUM_ALLOWED (0x02000000L)
#endif
#ifndef GENERIC_READ
// With a 64-bit long this literal is a positive 64-bit value, so keep it in a DWORD or ACCESS_MASK
// and don't compare it with a signed LONG.
#define GENERIC_READ (0x80000000L)
#endif
#ifndef GENERIC_WRITE
#define GENERIC_WRITE (0x40000000L)
#endif
#ifndef GENERIC_EXECUTE
#define GENERIC_EXECUTE (0x20000000L)
#endif
#ifndef GENERIC_ALL
#define GENERIC_ALL (0x10000000L)
#endif
#ifndef EVENT_QUERY_STATE
#define EVENT_QUERY_STATE 0x0001
#endif
#ifndef EVENT_MODIFY_STATE
#define EVENT_MODIFY_STATE 0x0002
#endif
#ifndef EVENT_ALL_ACCESS
// Comes to 0x1F0003, where the 3 is EVENT_QUERY_STATE | EVENT_MODIFY_STATE.
#define EVENT_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3)
#endif
#ifndef THREAD_ALL_ACCESS
#define THREAD_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF)
#endif
#ifndef PROCESS_ALL_ACCESS
#define PROCESS_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF)
#endif
#ifndef FILE_SHARE_READ
#define FILE_SHARE_READ 0x00000001
#endif
#ifndef FILE_SHARE_WRITE
#define FILE_SHARE_WRITE 0x00000002
#endif
#ifndef FILE_SHARE_DELETE
#define FILE_SHARE_DELETE 0x00000004
#endif
#ifndef MAXIMUM_WAIT_OBJECTS
#define MAXIMUM_WAIT_OBJECTS 64
#endif

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_DEVICE 0x00000040
#define FILE_ATTRIBUTE_NORMAL 0x00000080

// The protections are alternatives: pass exactly one, although each has its own bit.
#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define PAGE_WRITECOPY 0x08
#define PAGE_EXECUTE 0x10
#define PAGE_EXECUTE_READ 0x20
#define PAGE_EXECUTE_READWRITE 0x40
#define MEM_COMMIT 0x00001000
#define MEM_RESERVE 0x00002000
// Decommitting gives up the storage but keeps the address range reserved; MEM_RELEASE gives up the
// range too.
#define MEM_DECOMMIT 0x00004000
#define MEM_RELEASE 0x00008000

#define ZeroMemory(Destination, Length) memset((Destination), 0, (Length))
#define FillMemory(Destination, Length, Fill) memset((Destination), (Fill), (Length))
#define CopyMemory(Destination, Source, Length) memcpy((Destination), (Source), (Length))
// The one to use when the ranges may overlap, as CopyMemory is memcpy. Lengths are in bytes.
#define MoveMemory(Destination, Source, Length) memmove((Destination), (Source), (Length))
#define SecureZeroMemory(Destination, Length) memset((Destination), 0, (Length))
