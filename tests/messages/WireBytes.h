// Builds and compares message bytes by hand, independently of the IPC stream, so the tests pin
// the wire form: an int32 is 4 little-endian bytes, a string its int32 length and its bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MessageParcel.h"

class WireBytes {
public:
    WireBytes& Int32(int32_t value)
    {
        const auto bits = static_cast<uint32_t>(value);
        for (int i = 0; i < 4; ++i) {
            bytes_.push_back(static_cast<char>((bits >> (8 * i)) & 0xffU));
        }
        return *this;
    }
    WireBytes& Text(const std::string& value)
    {
        Int32(static_cast<int32_t>(value.size()));
        bytes_.insert(bytes_.end(), value.begin(), value.end());
        return *this;
    }
    const std::vector<char>& Bytes() const { return bytes_; }

private:
    std::vector<char> bytes_;
};

// The bytes a written parcel would post: the first GetDataSize bytes of GetData.
inline std::vector<char> PostedBytes(const DM::MessageParcel& parcel)
{
    const int32_t size = parcel.GetDataSize();
    if (parcel.GetData() == nullptr || size <= 0) {
        return {};
    }
    return std::vector<char>(parcel.GetData(), parcel.GetData() + size);
}

// A received payload in a heap block of exactly its length, so that AddressSanitizer sees any
// read past its end. The parcel that wraps it never owns it.
class Payload {
public:
    explicit Payload(const std::vector<char>& bytes)
        : size_(static_cast<int32_t>(bytes.size())), data_(new char[bytes.empty() ? 1 : bytes.size()])
    {
        std::copy(bytes.begin(), bytes.end(), data_.get());
    }
    std::shared_ptr<DM::MessageParcel> Wrap() const
    {
        return std::make_shared<DM::MessageParcel>(size_, data_.get(), false);
    }
    char* Data() const { return data_.get(); }
    int32_t Size() const { return size_; }

private:
    int32_t size_;
    std::unique_ptr<char[]> data_;
};
