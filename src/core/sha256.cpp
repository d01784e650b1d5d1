/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, either in one call over bytes in
 * memory or incrementally. The incremental hasher holds its OpenSSL context behind a pointer that
 * the first non-empty update fills, and finishing re-initialises that context so the same object
 * can hash again. File hashing feeds chunks through the incremental hasher, so its memory use does
 * not grow with the file. A failing OpenSSL call surfaces as an Error.
 */
#include "core/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/error.hpp"
#include "core/hex.hpp"
#include "core/utf8.hpp"

namespace korva {

namespace {

// The algorithm fetched once: naming it on every init looks it up in the
// provider tables again, which costs more than hashing a small file.
const EVP_MD* sha256_md() {
  // The static is initialised once even when several threads arrive together, and the fetched
  // object is kept for the life of the process. A failed fetch falls back to EVP_sha256().
  static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return fetched ? fetched : EVP_sha256();
}

}  // namespace

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
  Ctx() : md(EVP_MD_CTX_new()) {
    // A constructor that throws never runs its own destructor, so the context is freed by hand
    // here. EVP_MD_CTX_free accepts null, which covers a failed allocation.
    if (!md || EVP_DigestInit_ex(md, sha256_md(), nullptr) != 1) {
      EVP_MD_CTX_free(md);
      throw Error("SHA-256 initialisation failed");
    }
  }
  ~Ctx() { EVP_MD_CTX_free(md); }
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;
};

// The context is made when the first bytes come: a hasher waiting in an item
// that is never fed, or is fed at once, holds no memory meanwhile.
Sha256::Sha256() = default;
// Defaulted here because unique_ptr needs the complete Ctx to delete it, and the header only
// declares that type.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  if (!ctx_) ctx_ = std::make_unique<Ctx>();  // first bytes, or a moved-from hash
  if (EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()) != 1) {
    throw Error("SHA-256 update failed");
  }
}

void Sha256::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

Sha256Digest Sha256::finish() {
  // No context means no bytes came, so the digest is that of the empty message.
  if (!ctx_) return sha256(std::span<const uint8_t>());
  Sha256Digest out{};
  unsigned int len = 0;
  // The init after the final step readies the context for the next message; without it a later
  // update() would reach a finalised context.
  if (EVP_DigestFinal_ex(ctx_->md, out.data(), &len) != 1 || len != out.size() ||
      EVP_DigestInit_ex(ctx_->md, sha256_md(), nullptr) != 1) {
    throw Error("SHA-256 finish failed");
  }
  return out;
}

Sha256Digest sha256(std::span<const uint8_t> bytes) {
  Sha256Digest out{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, sha256_md(), nullptr) != 1) {
    throw Error("SHA-256 failed");
  }
  return out;
}

Sha256Digest sha256(std::string_view bytes) {
  return sha256(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string sha256_hex(std::span<const uint8_t> bytes) { return to_hex(sha256(bytes)); }
std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }

Sha256Digest sha256_file(const std::filesystem::path& path) {
  auto fail = [&](std::string_view what, int err) {
    return Error(std::vector<std::string>{std::string(what) + " " + path_to_utf8(path),
                                          std::generic_category().message(err)},
                 std::error_code(err, std::generic_category()));
  };
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw fail("open", errno);
  // Closes the descriptor on every way out, including a throw from the buffer allocation, a read
  // or an update.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  constexpr size_t kChunk = 1 << 20;
  std::vector<uint8_t> buf(kChunk);
  Sha256 hash;
  for (;;) {
    // A read may return fewer bytes than asked for, so only the first n are hashed; 0 is the end
    // of the file.
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fail("read", errno);
    }
    if (n == 0) break;
    hash.update(std::span(buf.data(), static_cast<size_t>(n)));
  }
  return hash.finish();
}

}  // namespace korva
