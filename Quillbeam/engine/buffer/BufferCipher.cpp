// Encrypt and Decrypt: Blowfish in ECB mode through nettle, whose blocks are read as two
// big-endian 32-bit halves like the cipher's reference form.
#include "Quillbeam/engine/buffer/Buffer.h"

#include <nettle/blowfish.h>

#include <algorithm>

namespace {

enum class Direction { Encipher, Decipher };

bool Crypt(CBuffer& buffer, std::string_view key, Direction direction) {
    if (buffer.GetLength() == 0) return true;

    // Pad with 0 bytes to whole blocks, in one append so that a failure changes nothing.
    static constexpr uint8_t kZeros[BLOWFISH_BLOCK_SIZE] = {};
    const int32_t padding = (BLOWFISH_BLOCK_SIZE - buffer.GetLength() % BLOWFISH_BLOCK_SIZE) % BLOWFISH_BLOCK_SIZE;
    if (padding > 0 && !buffer.Append(kZeros, padding)) return false;

    if (key.empty()) throw "Incorrect key length";
    const size_t keyLength = std::min<size_t>(key.size(), BLOWFISH_MAX_KEY_SIZE);

    blowfish_ctx context;
    // The result only marks a weak key, which still has a complete schedule; the cipher
    // accepts every key, so it is not a failure here.
    static_cast<void>(blowfish_set_key(&context, keyLength, reinterpret_cast<const uint8_t*>(key.data())));

    uint8_t* data = buffer.GetData();
    const auto length = static_cast<size_t>(buffer.GetLength());
    if (direction == Direction::Encipher)
        blowfish_encrypt(&context, length, data, data);
    else
        blowfish_decrypt(&context, length, data, data);
    return true;
}

}  // namespace

bool CBuffer::Encrypt(std::string_view key) { return Crypt(*this, key, Direction::Encipher); }

bool CBuffer::Decrypt(std::string_view key) { return Crypt(*this, key, Direction::Decipher); }
