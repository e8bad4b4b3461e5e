// Feeds arbitrary bytes to ParseJsonText and JsonTextToPairedDeviceInfo. The reader lets the
// JSON library's type error through for a value of the wrong type, by contract, so that
// error is caught here; anything else escaping, or any memory fault, is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "DeviceInfoJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    nlohmann::json value;
    if (ParseJsonText(text, value) != 0 && !value.is_null()) {
        __builtin_trap();  // a refused text must leave the value alone
    }

    PairedDeviceInfo info;
    try {
        if (JsonTextToPairedDeviceInfo(text, info) == 0) {
            // What was read must write back out.
            nlohmann::json written;
            PairedDeviceInfoToJson(info, written);
            (void)written.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
    } catch (const nlohmann::json::type_error&) {
        // A present key of the wrong JSON type.
    }
    return 0;
}
