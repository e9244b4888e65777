// UTF-8, the console core's texts, and the wide strings of the Win32 API.
#pragma once

#include <string>

namespace pelmo {

std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

}  // namespace pelmo
