/*
 * Implements the levelled logger: one LineLogger for each of the error, debug and info prefixes,
 * all sharing one writer. New claims a unique name in a process-wide set and builds the logger.
 * Each public call passes its level's threshold to write, which drops the message when the current
 * level is above that threshold, optionally adds the caller's base file name and line, and passes
 * the entry to the matching LineLogger.
 */
#include "backend/logwrap/log_wrap.h"

#include <stdexcept>
#include <unordered_set>

namespace tavrin::logwrap {

namespace {

constexpr int kDefaultFlags = kDate | kTime | kMessagePrefix;  // 67

// A kind is written while the level is at most its threshold; for example, level 11 drops debug
// (0) and info (10) but keeps error (30).
constexpr long kDebugThreshold = 0;
constexpr long kInfoThreshold = 10;
constexpr long kErrorThreshold = 30;

// Names only: the registry exists to keep names unique, nothing looks a logger up.
struct Registry {
  std::mutex lock;
  std::unordered_set<std::string> names;
};

Registry& registry() {
  // The set is allocated once and never freed, so a logger still works after other statics have
  // been destroyed.
  static Registry* r = new Registry;  // never destroyed: loggers may log during static teardown
  return *r;
}

}  // namespace

struct LogWrap::Private {};

std::shared_ptr<LogWrap> LogWrap::New(const std::string& name, std::ostream& writer, bool logfileinfo,
                                      std::vector<int> flags) {
  auto& reg = registry();
  std::lock_guard guard(reg.lock);
  // A duplicate throws before anything is inserted, and lock_guard releases the mutex during
  // unwinding, so the registry stays usable.
  if (reg.names.count(name)) {
    throw std::logic_error("Unable to create logger with " + name + ": name already in use");
  }
  // Only the first element is read; {0, 67}, for example, gives the word 0: no date, time or file,
  // just the prefix.
  int word = flags.empty() ? kDefaultFlags : flags.front();
  auto logger = std::make_shared<LogWrap>(Private{}, name, writer, logfileinfo, word);
  reg.names.insert(name);
  return logger;
}

// Private cannot be named outside this file, so this constructor cannot be called except through
// New, although it is public.
LogWrap::LogWrap(const Private&, std::string name, std::ostream& writer, bool logfileinfo, int flags)
    : name_(std::move(name)),
      errorLogWrap_(writer, "ERROR: ", flags),
      debugLogWrap_(writer, "DEBUG: ", flags),
      infoLogWrap_(writer, "INFO: ", flags),
      logfileinfo_(logfileinfo) {}

// The store happens under the same mutex that write holds, so a level change never lands in the
// middle of a write.
void LogWrap::SetLevel(long level) {
  std::lock_guard guard(lock_);
  level_.store(level, std::memory_order_release);
}

long LogWrap::GetLevel() const { return level_.load(std::memory_order_acquire); }

void LogWrap::Info(std::string_view message, std::source_location loc) { write(kInfoThreshold, infoLogWrap_, message, loc); }
void LogWrap::Error(std::string_view message, std::source_location loc) { write(kErrorThreshold, errorLogWrap_, message, loc); }
void LogWrap::Debug(std::string_view message, std::source_location loc) { write(kDebugThreshold, debugLogWrap_, message, loc); }

// The three LineLoggers have separate mutexes but share one writer; holding this lock across the
// whole call is what keeps an info line and an error line from interleaving.
void LogWrap::write(long threshold, LineLogger& out, std::string_view message, const std::source_location& loc) {
  std::lock_guard guard(lock_);
  if (level_.load(std::memory_order_relaxed) > threshold) return;
  std::string entry;
  if (logfileinfo_) {
    const char* file = loc.file_name();
    bool known = file != nullptr && *file != '\0';
    // This uses the base name whatever the flags say; a location without a file gives "Unknown:0:
    // ".
    entry.append(known ? BaseName(file) : std::string_view("Unknown"));
    entry.push_back(':');
    entry.append(std::to_string(known ? loc.line() : 0));
    entry.append(": ");
  }
  entry.append(message);
  // The line break is always added, so Output adds none of its own; a message that already ends in
  // one therefore prints an empty line after it.
  entry.push_back('\n');
  out.Output(entry, loc);
}

}  // namespace tavrin::logwrap
