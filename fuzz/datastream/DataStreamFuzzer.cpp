// DataStream reads of a received payload: a sequence of int32 and string reads, chosen by the
// input, runs until one fails or the payload is used up. Whatever was read, written again in
// the same order, must give back exactly the bytes it was read from; once a read has failed,
// every later read must fail too.
//
// Input: the payload, then 8 bytes at its end whose bits choose int32 (0) or string (1).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tarn_ipc/DataStream.h"
#include "tarn_ipc/IpcBufferBuild.h"

namespace {

struct Field {
    bool isString = false;
    int32_t number = 0;
    std::string text;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const uint64_t choices = provider.ConsumeIntegral<uint64_t>();
    std::vector<char> payload = provider.ConsumeRemainingBytes<char>();

    std::vector<Field> fields;
    size_t consumed = 0;
    bool failed = false;
    {
        DataStream in(new IpcBufferBuild(payload.data(), static_cast<unsigned int>(payload.size()), true), true);
        for (size_t k = 0; consumed < payload.size(); ++k) {
            Field field;
            field.isString = ((choices >> (k % 64)) & 1) != 0;
            if (field.isString) {
                field.text = in.ReadString();
            } else {
                field.number = in.ReadInt32();
            }
            if (in.ReadFailed()) {
                failed = true;
                // A failed read gives the empty text or -1, and so does every read after it.
                if ((field.isString && !field.text.empty()) ||
                    (!field.isString && field.number != DataStream::kFailedInt32) ||
                    in.ReadInt32() != DataStream::kFailedInt32 || !in.ReadString().empty() || !in.ReadFailed()) {
                    __builtin_trap();
                }
                break;
            }
            consumed += 4 + (field.isString ? field.text.size() : 0);
            if (consumed > payload.size()) {
                __builtin_trap();
            }
            fields.push_back(std::move(field));
        }
        if (!failed && in.ReadFailed()) {
            __builtin_trap();
        }
    }

    // Written again, the fields are the bytes they were read from.
    std::vector<char> out(consumed + 1, '\x5A');
    DataStream writer(new IpcBufferBuild(out.data(), static_cast<unsigned int>(consumed), false), true);
    for (const auto& field : fields) {
        const int added = field.isString ? writer.WriteString(field.text) : writer.WriteInt32(field.number);
        if (added != static_cast<int>(4 + (field.isString ? field.text.size() : 0))) {
            __builtin_trap();
        }
    }
    if (writer.Flush() != static_cast<int>(consumed) ||
        (consumed > 0 && std::memcmp(out.data(), payload.data(), consumed) != 0) || out[consumed] != '\x5A') {
        __builtin_trap();
    }
    // A full buffer takes no more.
    if (writer.WriteInt32(0) >= 0) {
        __builtin_trap();
    }
    return 0;
}
