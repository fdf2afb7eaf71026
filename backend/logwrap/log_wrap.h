#pragma once
// The back end's levelled logger: error, information and debug lines to one writer,
// each line written whole in one write, writers serialised.

#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "backend/logwrap/line_logger.h"

namespace tavrin::logwrap {

class LogWrap {
 public:
  // Registers the logger under a process-wide unique name. A name already in use is a
  // programming error: throws std::logic_error("Unable to create logger with NAME: name already in use").
  // flags: only the first element counts; without one the flags word is 67.
  static std::shared_ptr<LogWrap> New(const std::string& name, std::ostream& writer, bool logfileinfo,
                                      std::vector<int> flags = {});

  void SetLevel(long level);
  long GetLevel() const;

  void Info(std::string_view message, std::source_location loc = std::source_location::current());
  void Error(std::string_view message, std::source_location loc = std::source_location::current());
  void Debug(std::string_view message, std::source_location loc = std::source_location::current());

  // Implementation detail, public only for the make_shared in New.
  struct Private;
  LogWrap(const Private&, std::string name, std::ostream& writer, bool logfileinfo, int flags);

 private:
  void write(long threshold, LineLogger& out, std::string_view message, const std::source_location& loc);

  std::string name_;
  std::atomic<long> level_{0};
  LineLogger errorLogWrap_;
  LineLogger debugLogWrap_;
  LineLogger infoLogWrap_;
  bool logfileinfo_;
  std::mutex lock_;
};

}  // namespace tavrin::logwrap
