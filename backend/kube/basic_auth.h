/*
 * Builds a Basic authorization header by base64-encoding user:password and padding with '=' to a
 * multiple of four characters.
 */
#pragma once
#include <string>
#include <string_view>

namespace tavrin::kube {

// "Basic <base64(user:password)>", for the API server's basic login and for proxy logins.
inline std::string BasicAuthHeader(std::string_view user, std::string_view password) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string in;
  in.reserve(user.size() + 1 + password.size());
  in.append(user).append(":").append(password);
  std::string out = "Basic ";
  unsigned val = 0;
  int bits = -6;
  for (unsigned char c : in) {
    val = (val << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(kAlphabet[(val >> bits) & 0x3F]);
      bits -= 6;
    }
  }
  // Leftover 2 or 4 bits fill the top of one last character. The padding loop then subtracts the
  // 6-byte "Basic " prefix when counting.
  if (bits > -6) out.push_back(kAlphabet[((val << 8) >> (bits + 8)) & 0x3F]);
  while ((out.size() - 6) % 4) out.push_back('=');
  return out;
}

}  // namespace tavrin::kube
