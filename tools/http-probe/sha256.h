#pragma once
// SHA-256 of a byte stream, for checking downloaded bodies against their sources.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  // The digest in lowercase hexadecimal; the object is used up.
  std::string hex();

 private:
  void block(const unsigned char* p);

  std::array<std::uint32_t, 8> h_;
  std::array<unsigned char, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;
};
