// Build-time generator of the decryptor's 224 lookup tables.
//
// Usage: dm_aes_table_gen <key file> <output source>
// The key file holds the 256-bit key as 64 hexadecimal digits (blanks and line breaks
// allowed). The key is taken from a file, never from the command line, so that it shows up
// in no build log; nothing this program prints contains it.
//
// Table layout (t = 16r + 4j + k, round r, output word j, input byte position k):
// round r of the decryptor reads byte k of state word (j - k) mod 4, which is AES's
// InvShiftRows, and XORs the four lookups into output word j. The tables fold in
//   - round 0: the last round key (AddRoundKey before the first inverse round),
//   - rounds 0..12: InvSubBytes, the round key of inverse round 13 - r and InvMixColumns
//     (InvMixColumns is linear, so the key's image under it joins table k = 0),
//   - round 13: InvSubBytes and round key 0, without InvMixColumns,
// which is FIPS-197's InvCipher for AES-256 expressed as 14 x 16 lookups.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 14;
constexpr int kKeyWords = 8;
constexpr int kTableCount = 224;

uint8_t GfMul(uint8_t a, uint8_t b)
{
    uint8_t product = 0;
    while (b != 0) {
        if ((b & 1U) != 0) {
            product = static_cast<uint8_t>(product ^ a);
        }
        const bool carry = (a & 0x80U) != 0;
        a = static_cast<uint8_t>(a << 1);
        if (carry) {
            a = static_cast<uint8_t>(a ^ 0x1BU);
        }
        b = static_cast<uint8_t>(b >> 1);
    }
    return product;
}

uint8_t GfInverse(uint8_t a)
{
    if (a == 0) {
        return 0;
    }
    for (int candidate = 1; candidate < 256; ++candidate) {
        if (GfMul(a, static_cast<uint8_t>(candidate)) == 1) {
            return static_cast<uint8_t>(candidate);
        }
    }
    return 0;
}

uint8_t RotateLeft8(uint8_t v, int n)
{
    return static_cast<uint8_t>((v << n) | (v >> (8 - n)));
}

struct SBoxes {
    uint8_t forward[256];
    uint8_t inverse[256];
};

SBoxes MakeSBoxes()
{
    SBoxes boxes {};
    for (int x = 0; x < 256; ++x) {
        const uint8_t inv = GfInverse(static_cast<uint8_t>(x));
        const uint8_t s = static_cast<uint8_t>(inv ^ RotateLeft8(inv, 1) ^ RotateLeft8(inv, 2) ^ RotateLeft8(inv, 3) ^
                                               RotateLeft8(inv, 4) ^ 0x63U);
        boxes.forward[x] = s;
        boxes.inverse[s] = static_cast<uint8_t>(x);
    }
    return boxes;
}

// Round keys as bytes: roundKeys[i][4c + row].
std::vector<std::vector<uint8_t>> ExpandKey(const uint8_t key[32], const SBoxes& boxes)
{
    const int totalWords = 4 * (kRounds + 1);
    std::vector<uint8_t> w(static_cast<size_t>(totalWords) * 4);
    for (int i = 0; i < 4 * kKeyWords; ++i) {
        w[static_cast<size_t>(i)] = key[i];
    }
    uint8_t rcon = 1;
    for (int i = kKeyWords; i < totalWords; ++i) {
        uint8_t temp[4];
        for (int b = 0; b < 4; ++b) {
            temp[b] = w[static_cast<size_t>((i - 1) * 4 + b)];
        }
        if (i % kKeyWords == 0) {
            const uint8_t first = temp[0];
            temp[0] = static_cast<uint8_t>(boxes.forward[temp[1]] ^ rcon);
            temp[1] = boxes.forward[temp[2]];
            temp[2] = boxes.forward[temp[3]];
            temp[3] = boxes.forward[first];
            rcon = GfMul(rcon, 2);
        } else if (i % kKeyWords == 4) {
            for (auto& b : temp) {
                b = boxes.forward[b];
            }
        }
        for (int b = 0; b < 4; ++b) {
            w[static_cast<size_t>(i * 4 + b)] =
                static_cast<uint8_t>(w[static_cast<size_t>((i - kKeyWords) * 4 + b)] ^ temp[b]);
        }
    }
    std::vector<std::vector<uint8_t>> roundKeys(kRounds + 1, std::vector<uint8_t>(16));
    for (int r = 0; r <= kRounds; ++r) {
        for (int b = 0; b < 16; ++b) {
            roundKeys[static_cast<size_t>(r)][static_cast<size_t>(b)] = w[static_cast<size_t>(r * 16 + b)];
        }
    }
    return roundKeys;
}

uint32_t Word(const uint8_t b[4])
{
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
}

// The InvMixColumns image of a column whose only non-zero byte, at row k, is v.
uint32_t InvMixContribution(uint8_t v, int k)
{
    static const uint8_t coefficients[4] = {0x0E, 0x0B, 0x0D, 0x09};
    uint8_t column[4];
    for (int row = 0; row < 4; ++row) {
        column[row] = GfMul(coefficients[(k - row + 4) % 4], v);
    }
    return Word(column);
}

uint32_t InvMixWord(const uint8_t column[4])
{
    uint32_t mixed = 0;
    for (int k = 0; k < 4; ++k) {
        mixed ^= InvMixContribution(column[k], k);
    }
    return mixed;
}

std::vector<uint32_t> MakeTables(const uint8_t key[32])
{
    const SBoxes boxes = MakeSBoxes();
    const auto roundKeys = ExpandKey(key, boxes);
    std::vector<uint32_t> tables(static_cast<size_t>(kTableCount) * 256);
    for (int r = 0; r < kRounds; ++r) {
        const bool last = r == kRounds - 1;
        // Round r undoes cipher round 14 - r, whose key is added afterwards in InvCipher.
        const std::vector<uint8_t>& roundKey = roundKeys[static_cast<size_t>(kRounds - 1 - r)];
        for (int j = 0; j < 4; ++j) {
            const uint32_t keyTerm =
                last ? Word(&roundKey[static_cast<size_t>(4 * j)]) : InvMixWord(&roundKey[static_cast<size_t>(4 * j)]);
            for (int k = 0; k < 4; ++k) {
                const int sourceWord = (j - k + 4) % 4;
                const uint8_t whitening = r == 0 ? roundKeys[kRounds][static_cast<size_t>(4 * sourceWord + k)] : 0;
                const size_t base = static_cast<size_t>(16 * r + 4 * j + k) * 256;
                for (int x = 0; x < 256; ++x) {
                    const uint8_t s = boxes.inverse[static_cast<uint8_t>(x ^ whitening)];
                    uint32_t entry = last ? static_cast<uint32_t>(s) << (8 * k) : InvMixContribution(s, k);
                    if (k == 0) {
                        entry ^= keyTerm;
                    }
                    tables[base + static_cast<size_t>(x)] = entry;
                }
            }
        }
    }
    return tables;
}

bool ReadKey(const char* path, uint8_t key[32])
{
    std::ifstream file(path);
    if (!file) {
        return false;
    }
    std::string digits;
    for (std::istreambuf_iterator<char> it(file), end; it != end; ++it) {
        const unsigned char c = static_cast<unsigned char>(*it);
        if (std::isspace(c) != 0) {
            continue;
        }
        if (std::isxdigit(c) == 0) {
            return false;
        }
        digits.push_back(static_cast<char>(c));
    }
    if (digits.size() != 64) {
        return false;
    }
    for (size_t i = 0; i < 32; ++i) {
        key[i] = static_cast<uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: dm_aes_table_gen <key file> <output source>\n");
        return 2;
    }
    uint8_t key[32] = {};
    if (!ReadKey(argv[1], key)) {
        std::fprintf(stderr, "dm_aes_table_gen: the key file must hold 64 hexadecimal digits\n");
        return 1;
    }
    const std::vector<uint32_t> tables = MakeTables(key);

    std::ostringstream source;
    source << "// Generated by dm_aes_table_gen from the configured key. Do not edit.\n"
              "#include \"AesDecryptTables.h\"\n\n"
              "namespace AesInternal {\n\n"
              "alignas(64) const uint32_t kDecryptTables[kDecryptTableCount * 256] = {\n";
    char entry[16];
    for (size_t i = 0; i < tables.size(); ++i) {
        std::snprintf(entry, sizeof(entry), "0x%08XU,", static_cast<unsigned>(tables[i]));
        source << entry << ((i % 8 == 7) ? "\n" : " ");
    }
    source << "};\n\n}  // namespace AesInternal\n";

    // Written through a temporary file, so that an interrupted build leaves no half table.
    const std::string target = argv[2];
    const std::string temporary = target + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << source.str();
        if (!out) {
            std::fprintf(stderr, "dm_aes_table_gen: cannot write the table source\n");
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::fprintf(stderr, "dm_aes_table_gen: cannot write the table source\n");
        return 1;
    }
    return 0;
}
