// Text that other modules stored, made safe to print on a terminal: no byte of it can move the
// cursor, start an escape sequence or end the line it is printed on.
//
// Control characters (C0, DEL and the C1 range U+0080..U+009F) are shown as "\n", "\r", "\t"
// or "\xHH" (for C1: the two bytes of its UTF-8 form, "\xc2\x9b"), and so is every byte that is
// not part of well-formed UTF-8. Everything else, backslashes included, is printed as stored,
// so that a JSON record reads as the JSON it is.
//
// Thread-safety: a pure function.
#pragma once

#include <string>

namespace toolcli {

std::string EscapeForTerminal(const std::string& text);

}  // namespace toolcli
