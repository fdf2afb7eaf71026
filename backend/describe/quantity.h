#pragma once
// Resource quantities ("100m", "1Gi", "0.5", "1e3") read and printed in the canonical
// form Kubernetes uses: "1000m" prints "1", "1024Mi" prints "1Gi", "0.5" prints "500m".

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::describe {

class Quantity {
 public:
  enum class Format { kDecimalSI, kBinarySI, kDecimalExponent };

  // nullopt for text that is not a quantity.
  static std::optional<Quantity> Parse(std::string_view text);

  std::string String() const;
  // Value rounded up to an integer, and in thousandths rounded up (as the API does).
  long long Value() const;
  long long MilliValue() const;
  bool IsZero() const { return nanos_ == 0; }
  int Compare(const Quantity& other) const;
  Quantity& operator+=(const Quantity& other);
  Format format() const { return format_; }

 private:
  __int128 nanos_ = 0;  // the value in units of 1e-9; finer amounts are rounded up
  Format format_ = Format::kDecimalSI;
};

// A quantity as JSON carries it (string or number) printed canonically; text that does not
// parse is printed as given.
std::string CanonicalQuantity(std::string_view text);

}  // namespace tavrin::describe
