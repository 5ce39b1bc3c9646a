// The console on Windows: the command line's UTF-16, the error stream
// and standard output.
#include "platform.h"

#include "win32_shared.h"

#include <cstring>

#include <fcntl.h>
#include <io.h>

char* utf16_to_utf8(const wchar_t* text)
{
    return utf16_units_to_utf8(reinterpret_cast<const uint16_t*>(text));
}

void write_error_text(const char* text)
{
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (error != nullptr && error != INVALID_HANDLE_VALUE)
        (void)WriteFile(error, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

FileHandle standard_output()
{
    return 1;
}

void prepare_standard_output()
{
    // Windows has no SIGPIPE: a write to a closed pipe just fails. Text
    // mode would add a second CR to the program's own CR LF.
    _setmode(1, _O_BINARY);
}
