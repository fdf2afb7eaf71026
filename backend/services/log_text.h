#pragma once
// Text treatment of log lines on their way to the page.

#include <string>
#include <string_view>

namespace tavrin::services {

// Removes every terminal colour sequence: escape, "[", any digits and semicolons, one ASCII
// letter. An escape not followed by such a sequence stays.
void StripColors(std::string& line);

// Browsers fail the whole connection on a text frame that is not UTF-8, so each invalid
// sequence (each maximal ill-formed subpart) becomes U+FFFD. Valid text is left untouched.
void RepairUtf8(std::string& text);

// Writes "YYYY/MM/DD HH:MM:SS message\n" (local time) to standard error in one write.
void WriteStderrLine(std::string_view message);

}  // namespace tavrin::services
