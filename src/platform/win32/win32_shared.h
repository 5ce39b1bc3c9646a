// What the Win32 platform's files share: nothing of the program, only
// the few facts each of them needs about the others.
#pragma once

#include "platform.h"
#include "utf16_text.h"

#include <io.h>
#include <windows.h>

// The wide file calls' names; Windows' wchar_t is a UTF-16 unit. Heap
// storage, or nullptr when there is none.
inline wchar_t* utf8_to_utf16(const char* text)
{
    return reinterpret_cast<wchar_t*>(utf8_to_utf16_units(text));
}

inline int fd_of(FileHandle file)
{
    return static_cast<int>(file);
}

// The system's handle under a C runtime descriptor.
inline HANDLE os_handle_of(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// A call that only some versions of Windows have, looked up in a system
// library every process has loaded; nullptr where it is missing.
template <typename Call>
Call library_call(const char* library, const char* name)
{
    HMODULE module = GetModuleHandleA(library);
    if (module == nullptr)
        return nullptr;
    return reinterpret_cast<Call>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// A C runtime descriptor on `handle`, which it then owns; NO_FILE, the
// handle closed, where there is none to be had.
FileHandle fd_for(HANDLE handle);

// Files opened by name for writing, so that a stop closes a listed one
// before removing it (win32_process.cpp).
void note_written_file(int fd, const char* path);
void forget_written_file(int fd);

// A file closed without a name is gone; its handle may be given out
// again (win32_names.cpp).
void forget_unnamed_handle(HANDLE handle);
