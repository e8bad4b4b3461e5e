/*
 * Defines a global string from a literal whose size is checked at compile time: 43 characters and
 * the closing NUL make 44.
 */
#include "BuiltInKeyText.h"

#include "AesBuiltInSettings.h"

static_assert(sizeof(DM_AES_BUILT_IN_KEY_TEXT) == 44, "DM_AES_KEY_TEXT must hold 43 characters");

std::string builtInKeyText = DM_AES_BUILT_IN_KEY_TEXT;
