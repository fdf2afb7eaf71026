#pragma once
// Building blocks shared by the describers: label and annotation blocks, times, label
// selectors, tolerations and the small value forms kubectl uses.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "backend/describe/json_access.h"
#include "backend/describe/prefix_writer.h"

namespace tavrin::describe {

// "Title:\tk=v" lines, keys sorted, "<none>" when empty. indent goes before the title and
// before each continuation line.
void WriteLabels(PrefixWriter& w, std::string_view indent, std::string_view title,
                 const json::value* labels);
// "Title:\tk: v" lines with the long/multi-line value rule; the last-applied-configuration
// annotation is left out.
void WriteAnnotations(PrefixWriter& w, std::string_view title, const json::value* annotations);
// "Title:\t..." toleration lines sorted by key.
void WriteTolerations(PrefixWriter& w, std::string_view title, const json::value* tolerations);
// The topology spread constraint lines; nothing when there are none.
void WriteTopologySpreadConstraints(PrefixWriter& w, std::string_view space,
                                    const json::value* constraints);

// RFC 3339 text as local time in the RFC 1123 form with a numeric zone. Absent or
// unreadable times print as Go's zero time.
std::string FormatTime(const json::value* rfc3339);
// Seconds since the epoch, or nullopt when the text is not an RFC 3339 time.
std::optional<std::int64_t> ParseTime(std::string_view rfc3339);
// "5m30s", "3d2h": kubectl's human-readable age.
std::string HumanDuration(std::int64_t seconds);

// A LabelSelector object as "a=b,c in (d,e),!f"; "" when it selects everything.
std::string SelectorString(const json::value* selector);
// As kubectl formats a selector in prose: "<none>" for the empty one.
std::string FormatLabelSelector(const json::value* selector);

// Go's %q.
std::string GoQuote(std::string_view s);
// Go's %v of a string slice: "[a b c]".
std::string GoList(const std::vector<std::string>& items);
std::string Join(const std::vector<std::string>& items, std::string_view sep);
std::vector<std::string> SplitLines(std::string_view s);
inline std::string OrNone(std::string s) { return s.empty() ? "<none>" : s; }
inline const char* TrueFalse(bool b) { return b ? "true" : "false"; }

}  // namespace tavrin::describe
