#include "tarn_ipc/DataStream.h"

#include <algorithm>
#include <climits>

namespace {

void EncodeInt32(int32_t value, char out[4])
{
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((bits >> (8 * i)) & 0xffU);
    }
}

int32_t DecodeInt32(const char in[4])
{
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        bits |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    }
    return static_cast<int32_t>(bits);
}

// A lying length must not make us allocate more than the payload holds, so a string is read in
// pieces and grows only as its bytes actually arrive.
constexpr unsigned int kReadPiece = 4096;

}  // namespace

DataStream::DataStream(IOChannel* channel, bool ownsChannel) : channel_(channel), ownsChannel_(ownsChannel) {}

DataStream::~DataStream()
{
    if (ownsChannel_) {
        delete channel_;
    }
    channel_ = nullptr;
}

int32_t DataStream::ReadInt32()
{
    if (readFailed_ || channel_ == nullptr) {
        readFailed_ = true;
        return kFailedInt32;
    }
    char bytes[4];
    if (channel_->Read(bytes, sizeof(bytes)) != static_cast<int>(sizeof(bytes))) {
        readFailed_ = true;
        return kFailedInt32;
    }
    return DecodeInt32(bytes);
}

std::string DataStream::ReadString()
{
    const int32_t length = ReadInt32();
    if (readFailed_ || length < 0) {
        readFailed_ = true;
        return std::string();
    }
    std::string value;
    unsigned int left = static_cast<unsigned int>(length);
    while (left > 0) {
        const unsigned int piece = std::min(left, kReadPiece);
        const size_t at = value.size();
        value.resize(at + piece);
        if (channel_->Read(&value[at], piece) != static_cast<int>(piece)) {
            readFailed_ = true;
            return std::string();
        }
        left -= piece;
    }
    return value;
}

int DataStream::WriteInt32(int32_t value)
{
    if (channel_ == nullptr) {
        return -1;
    }
    char bytes[4];
    EncodeInt32(value, bytes);
    const int result = channel_->Write(bytes, sizeof(bytes));
    if (result != static_cast<int>(sizeof(bytes))) {
        return -1;
    }
    written_ += result;
    return result;
}

int DataStream::WriteString(const std::string& value)
{
    if (channel_ == nullptr) {
        return -1;
    }
    // Length and bytes must both fit, and the total must be reportable as an int.
    if (value.size() > static_cast<size_t>(INT32_MAX - 4)) {
        return -1;
    }
    const auto length = static_cast<unsigned int>(value.size());
    // Writing the whole string in one piece keeps "writes nothing on failure": the length is
    // only written when the bytes behind it fit too.
    std::string encoded(4 + value.size(), '\0');
    EncodeInt32(static_cast<int32_t>(length), &encoded[0]);
    std::copy(value.begin(), value.end(), encoded.begin() + 4);
    const int result = channel_->Write(encoded.data(), static_cast<unsigned int>(encoded.size()));
    if (result != static_cast<int>(encoded.size())) {
        return -1;
    }
    written_ += result;
    return result;
}

int DataStream::Flush()
{
    // The channel is memory; nothing is buffered here, so flushing only reports the length.
    return written_ > INT_MAX ? INT_MAX : static_cast<int>(written_);
}
