// The command line of this process on Windows: the one string the process was started with,
// split as the C runtime splits it for main, each argument in UTF-8.
// clang-format off
#include <windows.h>
#include <shellapi.h>  // after windows.h, on which it builds
// clang-format on

#include <string>
#include <vector>

#include "record.h"

namespace quorvctl {

std::vector<std::string> OwnCommandLine() {
    int count = 0;
    LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> argv;
    if (arguments == nullptr) return argv;
    for (int i = 0; i < count; ++i) {
        const int wide = static_cast<int>(::wcslen(arguments[i]));
        const int size =
            ::WideCharToMultiByte(CP_UTF8, 0, arguments[i], wide, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
        if (size > 0)
            ::WideCharToMultiByte(CP_UTF8, 0, arguments[i], wide, text.data(), size, nullptr,
                                  nullptr);
        argv.push_back(std::move(text));
    }
    ::LocalFree(arguments);
    return argv;
}

}  // namespace quorvctl
