#pragma once
#include <boost/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::sim {

// Small helpers over Boost.JSON for the object shapes the simulator edits.
class JsonUtil {
 public:
  // obj.a.b... as text, "" when absent or not a string.
  static std::string Str(const boost::json::value& v, std::initializer_list<std::string_view> path);
  static const boost::json::value* At(const boost::json::value& v,
                                      std::initializer_list<std::string_view> path);
  // Overloads for objects: without them an object would be copied into a temporary value.
  static const boost::json::value* At(const boost::json::object& o,
                                      std::initializer_list<std::string_view> path);
  static std::string Str(const boost::json::object& o, std::initializer_list<std::string_view> path);
  static int64_t Int(const boost::json::object& o, std::initializer_list<std::string_view> path,
                     int64_t dflt = 0);
  static int64_t Int(const boost::json::value& v, std::initializer_list<std::string_view> path,
                     int64_t dflt = 0);
  // Object at obj.a.b..., created when missing.
  static boost::json::object& Obj(boost::json::object& o,
                                  std::initializer_list<std::string_view> path);
  // RFC 7386 merge patch (also used for the strategic-merge patches kubectl sends).
  static void MergePatch(boost::json::value& target, const boost::json::value& patch);

  static std::string Rfc3339(std::chrono::system_clock::time_point t);
  static std::string Rfc3339Nano(std::chrono::system_clock::time_point t);
  static std::chrono::system_clock::time_point ParseRfc3339(std::string_view s, bool& ok);
  // Deterministic UID from a seed text.
  static std::string Uid(std::string_view seed);
  static uint64_t Fnv(std::string_view s);
  // Kubernetes' name-suffix alphabet (no vowels, no look-alikes).
  static std::string SafeSuffix(uint64_t h, size_t len);
};

}  // namespace tavrin::sim
