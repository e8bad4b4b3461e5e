// The cipher module's built-in key text: 43 characters of the URL-safe Base64 alphabet, set
// when the library is loaded and destroyed when it is unloaded. Nothing reads it; it is kept
// because the module has always carried it. Its value is a build setting.
#pragma once

#include <string>

extern std::string builtInKeyText;
