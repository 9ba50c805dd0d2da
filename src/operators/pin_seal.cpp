/*
 * Seals texts with libsodium's crypto_box and opens them again. from_seal_key pairs the seal key
 * with its own public key to derive one shared key, so the same box works in both directions. seal
 * writes nonce, tag and ciphertext into one buffer, and open expects that layout. The shared key
 * stays in box_key_, which is wiped on destruction and in the source of a move.
 */
#include "operators/pin_seal.h"

#include <sodium.h>

#include "util/random.h"
#include "util/text.h"

namespace operators {
namespace {

static_assert(crypto_box_BEFORENMBYTES == 32);
static_assert(crypto_box_SECRETKEYBYTES == kPinSealKeyBytes);
static_assert(crypto_box_NONCEBYTES == kSealNonceBytes);
static_assert(crypto_box_MACBYTES == kSealTagBytes);

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

util::Result<PinSealBox> PinSealBox::from_seal_key(std::span<const std::uint8_t> seal_key) {
  // libsodium reads a fixed number of bytes through the key pointer, so the length has to be
  // checked first.
  if (seal_key.size() != kPinSealKeyBytes || !sodium_ready()) return util::fail(std::string(kPinKeyDamaged));
  std::array<std::uint8_t, crypto_box_PUBLICKEYBYTES> public_key{};
  crypto_scalarmult_curve25519_base(public_key.data(), seal_key.data());
  PinSealBox box;
  const int made = crypto_box_beforenm(box.box_key_.data(), public_key.data(), seal_key.data());
  sodium_memzero(public_key.data(), public_key.size());
  if (made != 0) return util::fail(std::string(kPinKeyDamaged));
  return box;
}

// Moving an array copies its bytes, so the source is wiped by hand; a moved-from box must not seal
// or open.
PinSealBox::PinSealBox(PinSealBox&& other) noexcept : box_key_(other.box_key_) {
  sodium_memzero(other.box_key_.data(), other.box_key_.size());
}

PinSealBox& PinSealBox::operator=(PinSealBox&& other) noexcept {
  // Without this test a self-move would wipe the box's own key.
  if (this != &other) {
    box_key_ = other.box_key_;
    sodium_memzero(other.box_key_.data(), other.box_key_.size());
  }
  return *this;
}

PinSealBox::~PinSealBox() { sodium_memzero(box_key_.data(), box_key_.size()); }

util::Result<std::vector<std::uint8_t>> PinSealBox::seal(std::string_view text) const {
  if (!sodium_ready()) return util::fail(std::string(kPinNotSealed));
  std::vector<std::uint8_t> sealed(kSealNonceBytes + kSealTagBytes + text.size());
  // Each call needs a fresh nonce, since repeating one under the same key breaks the cipher's
  // secrecy. It is stored in front for open to read.
  util::random_bytes(sealed.data(), kSealNonceBytes);
  const int done = crypto_box_easy_afternm(sealed.data() + kSealNonceBytes,
                                           reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                           sealed.data(), box_key_.data());
  if (done != 0) return util::fail(std::string(kPinNotSealed));
  return sealed;
}

std::optional<std::string> PinSealBox::open(std::span<const std::uint8_t> sealed) const {
  // Keeps the subtraction below from wrapping. A value of exactly nonce plus tag length can still
  // open, to an empty text.
  if (sealed.size() < kSealNonceBytes + kSealTagBytes || !sodium_ready()) return std::nullopt;
  const auto boxed = sealed.subspan(kSealNonceBytes);
  std::string text(boxed.size() - kSealTagBytes, '\0');
  // Verifies the tag in constant time and decrypts only when it holds.
  const int opened = crypto_box_open_easy_afternm(reinterpret_cast<unsigned char*>(text.data()), boxed.data(),
                                                  boxed.size(), sealed.data(), box_key_.data());
  if (opened != 0 || !util::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace operators
