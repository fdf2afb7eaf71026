#pragma once
// Command-line flags the way Go's flag package reads them: "-name", "--name", "-name=value";
// a boolean flag takes no separate value, other flags take the next argument. Parsing stops
// at the first argument that is not a flag, or after "--". "-h" and "-help" ask for the usage
// listing unless defined.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

class FlagSet {
 public:
  enum class Outcome { Ok, Help, Error };

  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  void Bool(const std::string& name, bool* target, const std::string& usage);
  void Int(const std::string& name, int* target, const std::string& usage);

  // args excludes the program name. On Error, ErrorText() holds the parser's message.
  Outcome Parse(const std::vector<std::string>& args);
  const std::string& ErrorText() const { return error_; }
  // Arguments left after the flags.
  const std::vector<std::string>& Args() const { return rest_; }

  // "Usage of <program>:" and each flag with its usage text, sorted by name.
  std::string Usage() const;

 private:
  struct Flag {
    bool is_bool = false;
    bool* b = nullptr;
    int* i = nullptr;
    std::string usage;
    std::string default_text;
  };
  bool set(const std::string& name, Flag& f, const std::string& value);

  std::string program_;
  std::map<std::string, Flag> flags_;
  std::vector<std::string> rest_;
  std::string error_;
};

}  // namespace tavrin
